// The developer network's relays: real tavrin-relay-server processes on loopback, each in a
// directory of its own with a keyed store on disk, taking their roster membership from the
// devnet's chain gateway, announcing to its registry and mirroring its relay list. Each
// relay's standard output is read by a thread of its own (copied to "relay.log" beside its
// store, its standard error going to "relay.err.log"), which notes whether the relay reports
// itself a roster member and where its metrics listen. A relay may be killed and started again on
// its files, and may listen on an address of its own behind a public base that fronts it. Start,
// stop, kill and restart from one thread; members(), metrics_base() and ended() from any.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/result.h"
#include "process/child.h"

namespace devnet {

// A port free on `host` (an IPv4 loopback address) now, which a relay binds a moment later: one
// below the kernel's ephemeral range, which no bind to port 0 or outgoing connection of another
// process takes meanwhile (a port of that range only where the kernel leaves none below it).
// No port is handed out twice in one process.
std::optional<uint16_t> free_port(const std::string& host = "127.0.0.1");

// Where relay i listens and the base it announces, which a front (a forwarder) may serve.
struct RelayAddress {
  std::string listen;  // "127.0.0.1:<port>"
  std::string base;    // "http://<address>"
};

using EnvironmentOverlay = std::vector<std::pair<std::string, std::string>>;

struct FleetOptions {
  std::string relay_program;
  std::filesystem::path dir;  // relay i lives in dir / "relay-<i>"
  size_t count = 3;
  std::string gateway_base;
  std::string genesis_display_hex;
  std::string registry_base;
  // Relay i's addresses; unset: a free port on 127.0.0.1, announced as itself.
  std::function<base::Result<RelayAddress, std::string>(size_t)> address_of;
};

class RelayFleet {
 public:
  // Starts every relay on a free loopback port; the failure names the relay that did not start.
  static base::Result<std::unique_ptr<RelayFleet>, std::string> start(const FleetOptions& options);
  ~RelayFleet();  // stop()

  // The relays' announced bases ("http://127.0.0.1:<port>"), in order.
  const std::vector<std::string>& bases() const { return bases_; }
  // Where relay i listens itself, and its directory.
  const std::string& listen_address(size_t i) const { return relays_[i]->listen; }
  const std::filesystem::path& relay_dir(size_t i) const { return relays_[i]->dir; }
  // How many relays last reported themselves roster members.
  size_t members() const;
  // "http://127.0.0.1:<port>" of relay i's metrics listener, once the running relay named it.
  std::optional<std::string> metrics_base(size_t i) const;
  // The relays that ended by themselves (not killed here), by index.
  std::vector<size_t> ended_relays() const;
  // How relay i ended, "exit status 3" or "signal 9", once it did.
  std::optional<std::string> end_of(size_t i) const;
  // The first of them as "relay <i> ended (<how>)"; nothing while all run.
  std::optional<std::string> ended() const;
  // Kills relay i with SIGKILL and reaps it; its files stay as the kill left them.
  void kill(size_t i);
  // Starts relay i again on its files and address, with `overlay` set on top of its usual
  // environment (for example a lower store cap); a running one is killed first.
  base::Result<void, std::string> restart(size_t i, const EnvironmentOverlay& overlay = {});
  // Asks each relay to stop (SIGTERM), kills those still running after a few seconds.
  void stop();

 private:
  struct Relay {
    std::filesystem::path dir;
    std::string listen;
    process::Command command;
    std::unique_ptr<process::Child> child;
    int pid = -1;
    std::atomic<bool> member{false};
    std::atomic<uint16_t> metrics_port{0};  // 0: not named since the last start
    // How the child ended, written by the reader before `exited`.
    process::ExitStatus status;
    std::atomic<bool> exited{false};
    std::atomic<bool> killed{false};
    std::jthread reader;
  };
  RelayFleet() = default;
  // Spawns the relay's command and its output reader.
  static base::Result<void, std::string> spawn(Relay& relay, const process::Command& command);

  std::vector<std::unique_ptr<Relay>> relays_;
  std::vector<std::string> bases_;
};

}  // namespace devnet
