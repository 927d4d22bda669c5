// Reaching the network from the chain: the chain-first contact (the bootstrap anchors' relay
// descriptors harvested, then the chain-anchored roster handshake over the bootstrap gateways),
// the rootless entry that settles it inside a relay-list refresh, and the roster handshake run
// after a signed relay list was adopted, which only records its outcome. Blocking; the stop
// token reaches every request and pause.
#pragma once

#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app_lib/lan/lan_config.h"
#include "app_lib/lan/rootless_walk.h"
#include "app_lib/lan/source_clients.h"
#include "messenger_app/face/first_contact.h"
#include "messenger_app/face/profile.h"

namespace app_lib::lan {

// The source named when the bootstrap document's genesis hash does not read.
inline constexpr std::string_view kBootstrapGenesisSource = "bootstrap.tbs genesis_hash";
inline constexpr std::string_view kConfigSource = "config";
inline constexpr std::string_view kNoMailboxYet = "профиль ещё не опубликовал ящик";
inline constexpr std::string_view kFewerThanTwoGateways =
    "в настройках и в файле начальной загрузки меньше двух шлюзов";

// Never fails: a client that cannot be built, a genesis that does not read and a refused
// handshake all come back as answers. A stop gives the handshake's Cancelled.
RootlessAnswer chain_first_contact(const RootlessWalk& walk, std::stop_token stop = {});

// The profile's transport, the walk at `now`, the contact and its settlement. Nothing when
// stopped: a stopped walk settles nothing.
std::optional<SyncOutcome> rootless_entry(messenger_app::face::Session& session,
                                          messenger_app::face::Profile& db,
                                          const TavrinBootstrapV1& document, int64_t now,
                                          const WalkChecks& checks = {}, std::stop_token stop = {});

// The bootstrap file's refused gateways as the handshake's refusals.
std::vector<messenger_app::face::SourceRefusal> source_refusals(
    std::span<const messenger_app::face::RefusedTarget> refused);

// What the refresh hands the handshake after adoption; all borrowed.
struct AdoptedSources {
  const LanConfig& record;
  std::string_view network;
  std::span<const std::string> sources;  // every relay-list source, asked for descriptors
  std::span<const BasePin> pins;
  std::span<const messenger_app::face::GatewayTarget> gateways;  // the file's
  std::span<const messenger_app::face::SourceRefusal> dropped;   // its dropped gateways
};

// The file's gateways and then the saved ones not already among them; with two or more and a
// mailbox, the harvest from every source and the roster handshake over those gateways; else the
// "config" refusal without any request. Only the outcome is recorded.
void handshake_after_adoption(messenger_app::face::Session& session,
                              messenger_app::face::Profile& db, const AdoptedSources& adopted,
                              std::stop_token stop = {});

}  // namespace app_lib::lan
