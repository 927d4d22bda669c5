// FirstContact: what the desktop asks of the core about reaching the network for the first time.
// The signed bootstrap document settled for a profile, with what an accepted one leads to (its
// gateway pins, the profile's gateways seeded from it, the gateways it names); the process's book
// of gateway TLS pins it vouched for; the relay entry points of the stored relay list, the asking
// of a refresh's sources and the choice among the copies they returned; the chain-first walk over
// the bootstrap anchors and gateways, the roster handshake after a relay list was adopted, and
// their outcome in the profile; the profile's proven-header memory and its release-checkpoint
// audit; the profile's LAN record. The core builds every HTTP client these walks need from the
// transport and the roots and pins it is given. Implemented by the core's own session
// (core_session.h) and by the test fake (testing/fake_session.h). Called on the thread of the
// desktop's command or walk; the walks make requests and block until they end or their stop token
// is raised.
//
// The records the family hands out come with it: the bootstrap document's states, the asks and
// answers of a relay list's sources, the pin book's report and the LAN record; the chain-first
// walk's handles are face/chain_walk.h's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_app/face/chain_walk.h"
#include "messenger_app/face/errors.h"
#include "messenger_app/face/profile.h"
#include "messenger_app/face/relays.h"
#include "messenger_app/face/transport.h"

namespace messenger_app::face {

// A signed bootstrap document the core accepted: an opaque value, whose gateways, anchors and
// chain only the core reads. Shared by its copies; any thread.
struct BootstrapDocumentInside;
class BootstrapDocument {
 public:
  explicit BootstrapDocument(std::shared_ptr<const BootstrapDocumentInside> inside)
      : inside_(std::move(inside)) {}

  const BootstrapDocumentInside& inside() const { return *inside_; }

 private:
  std::shared_ptr<const BootstrapDocumentInside> inside_;
};

// The state a settle of the signed bootstrap document leaves: none in this build, refused (the
// build's own document or the override file), or accepted; with the core's summary line
// ("not_in_build", "refused origin=…: …" or "accepted origin=… serial=… not_after=… chain=…
// gateways=… clearnet=… onion=…").
struct BootstrapState {
  struct NotInBuild {};
  struct Refused {
    bool embedded = false;  // the build's document, not the override file
  };
  struct Accepted {
    BootstrapDocument document;
    bool embedded = false;
  };
  std::variant<NotInBuild, Refused, Accepted> value;
  std::string line = "not_in_build";

  const std::string& summary() const { return line; }
};

// A profile's LAN record: the registry that publishes the signed relay list (empty: not
// configured), the root key the list must be signed under, a CA file trusted beside the system
// roots (empty for none) and the network name. Stored as a JSON object of these four strings, in
// this order.
struct LanConfig {
  static constexpr std::string_view kJsonName = "LanConfig";

  std::string registry_url;
  std::string root_pubkey_hex;
  std::string ca_path;
  std::string network;

  template <class V>
  void fields(V& v) {
    v("registry_url", registry_url);
    v("root_pubkey_hex", root_pubkey_hex);
    v("ca_path", ca_path);
    v("network", network);
  }
  bool operator==(const LanConfig&) const = default;
};

// Where a gateway base's pin comes from and whether a direct client can be built for it, as
// the network settings show it.
struct GatewayPinReport {
  static constexpr std::string_view kJsonName = "GatewayPinReport";
  std::string base;                        // the base's key
  std::optional<std::string> spki_sha256;  // 64 lower-case hex digits
  // "bootstrap-file", "loopback", "onion", "none" or "unset" (empty base).
  std::string source;
  std::optional<std::string> refusal;  // why no client builds: "InsecureTransport", ...

  template <class V>
  void fields(V& v) {
    v("base", base);
    v("spki_sha256", spki_sha256);
    v("source", source);
    v("refusal", refusal);
  }
  bool operator==(const GatewayPinReport&) const = default;
};

// Words of a roster handshake after adoption that asked nobody, as its outcome line shows them.
inline constexpr std::string_view kNoMailboxYet = "профиль ещё не опубликовал ящик";
inline constexpr std::string_view kFewerThanTwoGateways =
    "в настройках и в файле начальной загрузки меньше двух шлюзов";

// What a relay-list refresh asks its sources with: the configured registry's address (empty:
// none), the root its client trusts beside the system's (read when that client is built; none
// when not given or nothing reads), the accepted bootstrap file (null: none), the network the
// list must name, the profile's transport and the time of the attempt (Unix seconds). Borrowed.
struct RelayListAsk {
  std::string_view registry_url;
  std::function<std::optional<std::string>()> registry_ca;
  const BootstrapDocument* document = nullptr;
  std::string_view network;
  const TransportConfig& transport;
  int64_t now = 0;
};

// What one refresh asked and was given, for a caller that keeps figures.
struct RefreshTraffic {
  uint64_t requests = 0;   // sent
  uint64_t unchanged = 0;  // answered 304: the held list is the source's
  uint64_t bodies = 0;     // answered with a body read whole
  uint64_t body_bytes = 0;
};

// How the asking of a relay list's sources ended: no source to ask (no registry and no relay of
// the list that verifies now); the sources' client did not build; stopped; no source gave a
// body; the copy most sources gave adopted (`sources` every base there was to ask); or nothing
// adopted, with the first copy collected (the held list for an answer that it is unchanged).
struct RelayListAsked {
  enum class Kind : uint8_t { NoSource, NoClient, Stopped, NoBody, Adopted, NotAdopted };
  Kind kind = Kind::NoSource;
  std::vector<std::string> sources;
  std::optional<base::Bytes> first_body;
  RefreshTraffic traffic;
};

class FirstContact {
 public:
  virtual ~FirstContact() = default;

  // The bootstrap document. The program's own: the override file TAVRIN_BOOTSTRAP_FILE names,
  // else the document this build embeds (none on the developer network), under this build's
  // chain and release key; on the developer network its gateway stands in for the document's
  // when none is accepted. It decides now against the profile's serial floor, which an accepted
  // serial above it raises, for the network `network_hint`, and stores the summary line; an
  // accepted document's gateway pins are remembered for the process and the profile's gateways
  // seeded from it (gateways set by hand stay), else the developer network's gateway seeded as
  // the only one. A refusal ("[lan] bootstrap file: " and the summary) and a failed seeding
  // ("[lan] bootstrap gateways not seeded: ", "[lan] devnet gateway not seeded: " and its text)
  // are told on standard error. The summary line of the last settle (nothing when absent or
  // unreadable). The bases of the gateways `document` names, in its order, those whose pin does
  // not read left out.
  virtual BootstrapState settle_bootstrap_file(Profile& profile, std::string_view network_hint) = 0;
  virtual std::optional<std::string> stored_bootstrap_state(Profile& profile) = 0;
  virtual std::vector<std::string> bootstrap_gateways(const BootstrapDocument& document) = 0;

  // The process's book of gateway pins, which a settled document fills: where a base's pin comes
  // from and whether a client builds for it.
  virtual GatewayPinReport gateway_pin_report(std::string_view base) = 0;

  // The relay list: the https bases of the stored list that verifies at `now`, each once, in
  // list order.
  virtual std::vector<std::string> entry_points(Profile& profile, int64_t now) = 0;

  // The walks; nothing of the handshakes' own is persisted but where said. The chain-first one:
  // the document's anchors asked for relay descriptors in paced passes (each pinned anchor only
  // over a client pinned to its key, a dropped one told on standard error as "[lan] bootstrap
  // anchor BASE dropped: REASON"), through a client of the system roots only, then the
  // chain-anchored roster handshake over its gateways, the anchors that gave no descriptors
  // re-asked once; a client that does not build is the transport's refusal, a stop (and an empty
  // walk, which asks nobody) the handshake's Cancelled.
  virtual ChainFirstAnswer walk_chain_first(const ChainFirstWalk& walk, std::stop_token stop) = 0;
  // The plan of a chain-first walk of `document` through `transport` at `now` (Unix seconds),
  // checked with `checks`: the accepted document whose gateways and anchors it asks, the
  // profile's proven headers for its genesis (the memory stored, anchored at the genesis alone
  // when none reads, merged into the one the checks make; anchored at all zero when the genesis
  // text does not read), its account mailbox when it has one, and the fixed retries (a
  // handshake pass repeated 3 times at most, 4 s apart; the descriptor harvest in 4 passes from
  // 1 s apart).
  virtual ChainFirstWalk plan_chain_first_walk(Profile& profile, const BootstrapDocument& document,
                                               const TransportConfig& transport, int64_t now,
                                               const ChainChecks& checks) = 0;
  // The asking of a relay list's sources: the registry, the relays of the stored list that
  // verifies at `ask.now` and, beside those, the accepted file's anchors, each asked for
  // "/v1/registry/relay-list" with the tag of the held list (the registry first, the others in a
  // random order), each answer judged as it comes, until the newest copy is confirmed; the copy
  // most sources gave is then adopted.
  virtual RelayListAsked ask_relay_list_sources(Profile& profile, const RelayListAsk& ask,
                                                std::stop_token stop) = 0;
  // The roster handshake after an adoption: over the file's gateways and then the saved ones not
  // already among them (compared by base key), with two or more and a mailbox, the descriptors of
  // every one of `sources` harvested and the roster handshake run, the file's dropped gateways
  // refused first; else the "config" refusal without any request. Only its outcome is noted.
  virtual void handshake_after_adoption(Profile& profile, const RelayListAsk& ask,
                                        std::span<const std::string> sources,
                                        std::stop_token stop) = 0;
  // The handshakes' last outcome in the profile, as the line status screens show.
  virtual std::optional<std::string> stored_handshake_outcome(Profile& profile) = 0;

  // The end of `walk` (of its document, at the time it was planned at): its headers saved, then
  // the answer recorded: the chain swarm stored and Updated; the bootstrap anchors as the
  // pre-registration swarm and NoChainRelaysYet when two sources or more found the chain's
  // verified roster empty and none gave a usable statement; else RegistryUnreachable. Every
  // answer but a transport refusal notes the sync's time; a refusal, and a swarm that could not
  // be stored, are told on standard error. An empty walk records nothing: RegistryUnreachable.
  virtual SyncOutcome settle_chain_first_walk(Profile& profile, const ChainFirstWalk& walk,
                                              const ChainFirstAnswer& answer) = 0;

  // The proven headers of `walk`: merged with what other walks saved meanwhile and stored (a
  // "rejected" audit's first save empties the chain swarm), ProvenHeadersNotKept with the failed
  // step's text and the store left as it was (also for an empty walk), or at best effort; the
  // audit status of the memory stored for the accepted chain.
  virtual base::Result<void, Error> keep_proven_headers_required(Profile& profile,
                                                                 const ChainFirstWalk& walk) = 0;
  virtual void keep_proven_headers(Profile& profile, const ChainFirstWalk& walk) = 0;
  virtual std::optional<CheckpointStatus> checkpoint_status(Profile& profile) = 0;
  // The release-checkpoint audit of the headers of `walk` over the gateways of its document (on
  // the chain and genesis it names) through its transport, each client pinned as the pin book
  // pins it: the walk, ready to run until the audit is settled or its stop token is raised, its
  // effect on the headers; nothing when there is nothing to walk (an empty walk, a genesis that
  // does not read, or no gateway's client builds).
  virtual std::function<void(std::stop_token)> checkpoint_audit(const ChainFirstWalk& walk) = 0;

  // The LAN record. The stored one, the empty record when it is missing or does not read as one
  // (a failing read is a Store error: it says nothing of whether the profile is configured); and
  // the record stored in its place, as given.
  virtual base::Result<LanConfig, Error> stored_lan_config(Profile& profile) = 0;
  virtual base::Result<void, Error> keep_lan_config(Profile& profile, const LanConfig& record) = 0;
};

}  // namespace messenger_app::face
