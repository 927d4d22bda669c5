// Test helper: one real tavrin-relay-server process (or another of the system's programs) with
// a given command line and a clean environment, its standard output and error captured. The process
// is killed and reaped when the helper is dropped. Single-threaded use.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace messenger_relay_client {
class RelayClient;
}

namespace e2e {

// How long a relay may take to start listening, or to refuse its configuration and exit.
inline constexpr std::chrono::seconds kStartTimeout{15};

// The status lines a relay prints once a port listens; each goes on "<address> ...".
inline constexpr std::string_view kPlainListening = "Tavrin relay (PLAIN HTTP — dev) listening on ";
inline constexpr std::string_view kSelfSignedListening =
    "Tavrin relay (HTTPS, self-signed on the stable key) listening on ";
inline constexpr std::string_view kOperatorListening =
    "Tavrin relay (HTTPS, operator cert) listening on ";
inline constexpr std::string_view kMetricsListening =
    "Tavrin relay: metrics (counts-only, NOT public) listening on ";

struct Launch {
  std::vector<std::string> args;  // after the program name
  std::map<std::string, std::string> env;
  std::string program;  // empty: tavrin-relay-server
  // A command line the program runs under, its own program first (for example a namespace of
  // its own); the program and `args` follow it.
  std::vector<std::string> wrapper;
  // A relay with a store and no blind-token issuer key makes an RSA-2048 key as it starts,
  // which costs most of a second of CPU. Unless this is set, the relays that tests start share
  // one key instead, made once per build tree and placed where the relay looks for its own
  // (TAVRIN_RELAY_TOKEN_KEY, else "issuer.key" beside TAVRIN_RELAY_DB) when no file is there.
  bool relay_makes_issuer_key = false;
};

class RelayProcess {
 public:
  explicit RelayProcess(const Launch& launch);
  ~RelayProcess();
  RelayProcess(const RelayProcess&) = delete;
  RelayProcess& operator=(const RelayProcess&) = delete;

  // The first standard output line that contains `needle`, read within `timeout`.
  std::optional<std::string> wait_for_line(std::string_view needle,
                                           std::chrono::milliseconds timeout);
  // The port of the first standard output line holding the status line `listening`, read
  // within `timeout`; nothing when no such line came or it names no port.
  std::optional<uint16_t> listening_port(std::string_view listening = kPlainListening,
                                         std::chrono::milliseconds timeout = kStartTimeout);
  // The exit status once the process ends within `timeout`; nothing (and the process killed)
  // otherwise, or when it ended by a signal.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);

  // Ends the process with SIGKILL at once and reaps it: no chance to flush or close anything.
  void kill_hard();
  int pid() const { return pid_; }

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  // Reads what the pipes hold, waiting at most `timeout`; false once both are closed.
  bool pump(std::chrono::milliseconds timeout);
  void kill_and_reap();

  int pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  std::optional<int> status_;
};

// The key of the store that stored_relay_env names.
inline const std::string kStoredRelayKey(32, 'k');

// The environment of a development relay (plain HTTP, ephemeral main and metrics ports) on the
// store "relay.sqlite" in `dir`, with room for a test's mailboxes and envelopes; `extra` adds
// to it or overrides it.
std::map<std::string, std::string> stored_relay_env(const std::filesystem::path& dir,
                                                    std::map<std::string, std::string> extra = {});
// stored_relay_env for a relay in invite-only mode, administered with `admin_token`.
std::map<std::string, std::string> invite_only_relay_env(const std::filesystem::path& dir,
                                                         std::string_view admin_token);

// A development relay serving plain HTTP on 127.0.0.1 with an ephemeral port (metrics too),
// and its base "http://127.0.0.1:<port>".
struct PlainRelay {
  std::unique_ptr<RelayProcess> process;
  std::string base;
};

// Started with `env` added and listening within kStartTimeout; nothing (the process stopped)
// otherwise.
std::optional<PlainRelay> start_plain_relay(std::map<std::string, std::string> env = {});
// `count` of them, one after another; nothing when one does not start.
std::optional<std::vector<PlainRelay>> start_plain_relays(size_t count);

// Registers `mailbox` for `owner_token` on the relay, as its owner's first publication does (a
// placeholder bundle). A refusal fails the current test; the answer is whether it was accepted.
bool register_mailbox(const messenger_relay_client::RelayClient& relay, std::string_view mailbox,
                      const base::Bytes& owner_token);
// Publishes a prekey bundle (its header, the header's signature and one-time prekeys) for
// `mailbox`, which registers it for `owner_token`. A refusal fails the current test; the
// answer is whether it was accepted.
bool publish_bundle(const messenger_relay_client::RelayClient& relay, std::string_view mailbox,
                    const base::Bytes& owner_token, const base::Bytes& header,
                    const base::Bytes& signature, std::vector<base::Bytes> one_time);

}  // namespace e2e
