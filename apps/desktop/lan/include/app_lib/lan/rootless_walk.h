// The plan of one chain-first walk (a profile that knows no registry finding its relays from the
// chain, from the accepted bootstrap file's gateways and anchors), the tests that say when a
// chain-first entry or a release-checkpoint audit is due, and the settlement that stores what a
// walk found. The plan is a value whose header memory is shared with progress readers; it keeps
// the session it was made with, through which its walk and settlement reach the core. The
// functions run on the caller's database handle and thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app_lib/lan/lan_config.h"
#include "app_lib/lan/walk_checks.h"
#include "messenger_app/face/first_contact.h"
#include "messenger_app/face/profile.h"
#include "messenger_app/face/relays.h"
#include "messenger_app/face/transport.h"

namespace messenger_app::face {
class Session;
}

namespace app_lib::lan {

using messenger_app::face::BootstrapDocument;
using messenger_app::face::ProvenHeaders;
using messenger_app::face::SyncOutcome;

// The core's walk plan, with the session it was made with.
struct RootlessWalk : messenger_app::face::ChainFirstWalk {
  messenger_app::face::Session* session = nullptr;  // borrowed; outlives the plan

  // The core's plan for this document (FirstContact::plan_chain_first_walk).
  static RootlessWalk of(messenger_app::face::Session& session, messenger_app::face::Profile& db,
                         const BootstrapDocument& document,
                         const messenger_app::face::TransportConfig& transport, int64_t now,
                         const WalkChecks& checks = {});
};

// What a walk found: the chain handshake's network or its refusal, or the transport's refusal
// to build the walk's client.
using RootlessAnswer = messenger_app::face::ChainFirstAnswer;

// The progress of a running chain-first entry: the verified height and the height walked to.
struct EntryProgressDto {
  static constexpr std::string_view kJsonName = "EntryProgressDto";
  uint64_t height = 0;
  uint64_t target = 0;
  template <class V>
  void fields(V& v) {
    v("height", height);
    v("target", target);
  }
  bool operator==(const EntryProgressDto&) const = default;
};

// Due for a profile without a registry, verified relay list, fresh chain swarm or pinned root
// key whose bootstrap file is accepted: the plan for that file at the current time.
std::optional<RootlessWalk> rootless_walk_due(messenger_app::face::Session& session,
                                              messenger_app::face::Profile& db,
                                              const messenger_app::face::TransportConfig& transport,
                                              const SettleBootstrap& settle = {},
                                              const WalkChecks& checks = {});
// Due while the stored headers owe a release-checkpoint audit and the bootstrap file is
// accepted, when the plan's memory owes it too.
std::optional<RootlessWalk> checkpoint_walk_due(
    messenger_app::face::Session& session, messenger_app::face::Profile& db,
    const messenger_app::face::TransportConfig& transport, const SettleBootstrap& settle = {},
    const WalkChecks& checks = {});

// The walk's headers saved and its answer recorded, through the session it was planned with
// (FirstContact::settle_chain_first_walk).
SyncOutcome settle_rootless_walk(messenger_app::face::Profile& db, const RootlessWalk& walk,
                                 const RootlessAnswer& answer);

}  // namespace app_lib::lan
