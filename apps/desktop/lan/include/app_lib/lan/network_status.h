// What the network views show of a profile: whether the relays it would use now answer, and if
// not, why. A plan (the relay settings and the pool to probe) is made from the database, the
// pool is probed with GET "/health" one relay at a time, and the probe's answer is judged
// against the stored relay list, the last sync, the chain swarm and the registry's refusal
// (the relay coordinator's connection status). The plan and the judgement read the caller's
// database on its thread; the probe needs no database and blocks its thread. Each reaches the
// core through the session given.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app_lib/lan/rootless_walk.h"
#include "json/codec.h"
#include "messenger_app/face/profile.h"
#include "messenger_app/face/relays.h"
#include "messenger_app/face/session.h"
#include "messenger_app/face/transport.h"

namespace app_lib::lan {

using messenger_app::face::ConnectionStatus;
using messenger_app::face::Session;
// The pool entries (their own texts) whose relay answered the probe.
using ReachableSet = std::set<std::string>;

struct StatusPlan {
  messenger_app::face::RelaySettings settings;
  std::vector<std::string> pool;  // relay bases to probe, in pool order
};

// The answer of lan_status.
struct LanStatus {
  static constexpr std::string_view kJsonName = "LanStatus";
  std::string state;
  uint64_t reachable = 0;
  uint64_t total = 0;
  std::optional<uint64_t> epoch;
  std::string last_sync;
  std::optional<uint64_t> last_sync_at;  // Unix seconds of the last refresh attempt
  std::string source;
  std::optional<std::string> registry_refusal;
  bool bootstrap_refused = false;

  template <class V>
  void fields(V& v) {
    v("state", state);
    v("reachable", reachable);
    v("total", total);
    v("epoch", epoch);
    v("last_sync", last_sync);
    v("last_sync_at", last_sync_at);
    v("source", source);
    v("registry_refusal", registry_refusal);
    v("bootstrap_refused", bootstrap_refused);
  }
  bool operator==(const LanStatus&) const = default;
};

// The release-checkpoint audit as the swarm status shows it.
struct CheckpointDto {
  static constexpr std::string_view kJsonName = "CheckpointStatus";
  std::string state;  // "pending", "verified", "rejected"
  uint64_t height = 0;
  uint64_t target = 0;

  template <class V>
  void fields(V& v) {
    v("state", state);
    v("height", height);
    v("target", target);
  }
  bool operator==(const CheckpointDto&) const = default;
};

// The answer of swarm_status; the judgement fills the first five fields.
struct SwarmStatusDto {
  static constexpr std::string_view kJsonName = "SwarmStatusDto";
  std::string state;
  uint64_t reachable = 0;
  uint64_t total = 0;
  std::optional<uint64_t> epoch;
  bool expired = false;
  std::optional<EntryProgressDto> entry;
  std::optional<CheckpointDto> checkpoint;

  template <class V>
  void fields(V& v) {
    v("state", state);
    v("reachable", reachable);
    v("total", total);
    v("epoch", epoch);
    v("expired", expired);
    v("entry", entry);
    v("checkpoint", checkpoint);
  }
  bool operator==(const SwarmStatusDto&) const = default;
};

// The profile's record with its CA applied, the settings over it and `transport`, and the pool.
StatusPlan status_plan(Session& session, messenger_app::face::Profile& db,
                       const messenger_app::face::TransportConfig& transport);

// Each entry's relay asked GET "{base}/health" in turn under `transport`; a 2xx status (the body
// unread) makes it reachable; a refused client, a transport error or another status does not.
ReachableSet reachable_set(Session& session, std::span<const std::string> pool,
                           const messenger_app::face::TransportConfig& transport,
                           std::stop_token stop = {});

// The relay coordinator's connection status at the current time.
ConnectionStatus judged(Session& session, messenger_app::face::Profile& db,
                        const messenger_app::face::RelaySettings& settings,
                        const ReachableSet& reachable);

// When the relay list last synced (Relays::list_synced_at).
std::optional<uint64_t> last_sync_at(Session& session, messenger_app::face::Profile& db);

// The fields of the status alone; bootstrap_refused is left false.
LanStatus lan_status_from(const ConnectionStatus& status, std::optional<uint64_t> last_sync_at);
// judged, with the last sync time and whether the stored bootstrap-file outcome is a refusal.
LanStatus lan_status_judged(Session& session, messenger_app::face::Profile& db,
                            const messenger_app::face::RelaySettings& settings,
                            const ReachableSet& reachable);
// The five fields of the judgement; entry and checkpoint left empty.
SwarmStatusDto swarm_status_from(const ConnectionStatus& status);
CheckpointDto checkpoint_dto(const messenger_app::face::CheckpointStatus& s);

// Plan, probe and judgement in one run on the caller's thread.
ConnectionStatus honest_status(Session& session, messenger_app::face::Profile& db,
                               const messenger_app::face::TransportConfig& transport);
LanStatus honest_lan_status(Session& session, messenger_app::face::Profile& db,
                            const messenger_app::face::TransportConfig& transport);
SwarmStatusDto honest_swarm_status(Session& session, messenger_app::face::Profile& db,
                                   const messenger_app::face::TransportConfig& transport);

// The answer of lan_diagnostics: the core's diagnostics record in its own order, its state and
// last sync by name ("up_to_date"), then the stored outcome of the bootstrap file. Written only.
struct DiagnosticsReport {
  static constexpr std::string_view kJsonName = "Diagnostics";
  messenger_app::face::Diagnostics relays;
  std::optional<std::string> bootstrap_file;

  template <class V>
  void fields(V& v) const {
    v("app_version", relays.app_version);
    v("state", std::string(messenger_app::face::name(relays.state)));
    v("list_epoch", relays.list_epoch);
    v("list_version", relays.list_version);
    v("list_expires_at", relays.list_expires_at);
    v("relay_labels", relays.relay_labels);
    v("relay_fingerprints", relays.relay_fingerprints);
    v("reachable_relays", relays.reachable_relays);
    v("total_relays", relays.total_relays);
    v("last_sync", std::string(messenger_app::face::name(relays.last_sync)));
    v("error_counts", relays.error_counts);
    v("bootstrap_file", bootstrap_file);
  }
  bool operator==(const DiagnosticsReport&) const = default;
};

// The relay coordinator's diagnostics of the honest status, with the bootstrap file's outcome.
DiagnosticsReport diagnostics(Session& session, messenger_app::face::Profile& db,
                              const messenger_app::face::TransportConfig& transport);

}  // namespace app_lib::lan
