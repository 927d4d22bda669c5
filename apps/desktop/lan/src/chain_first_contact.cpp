#include "app_lib/lan/chain_first_contact.h"

#include <chrono>
#include <cstdio>
#include <vector>

#include "app_lib/lan/anchor_descriptor_harvest.h"
#include "app_lib/outbound_http/profile_transport.h"
#include "messenger_app/face/registration.h"
#include "messenger_app/face/session.h"

namespace app_lib::lan {
namespace {

namespace face = messenger_app::face;
using Error = face::RosterHandshakeError;
using namespace std::chrono_literals;

// The re-ask of anchors that gave no descriptors: one attempt, no pause.
constexpr face::DescriptorRetry kReask{0ms, 1};
// The harvest from the relay-list sources after adoption.
constexpr face::DescriptorRetry kAfterAdoption{1s, 4};

Error cancelled() { return Error{Error::Cancelled{}}; }

}  // namespace

std::vector<face::SourceRefusal> source_refusals(std::span<const face::RefusedTarget> refused) {
  std::vector<face::SourceRefusal> out;
  for (const auto& entry : refused) out.push_back({entry.base, entry.reason});
  return out;
}

RootlessAnswer chain_first_contact(const RootlessWalk& walk, std::stop_token stop) {
  const face::GatewayTargets gateways = face::gateway_targets_from_file(walk.document);
  const face::GatewayTargets anchors = face::anchor_targets_from_file(walk.document);
  for (const auto& dropped : anchors.refused) {
    std::fprintf(stderr, "[lan] bootstrap anchor %s dropped: %s\n", dropped.base.c_str(),
                 dropped.reason.c_str());
  }
  auto client = chain_http_client(walk.transport);
  if (!client) return {RootlessAnswer::TransportRefused{std::move(client).error()}};

  std::vector<BasePin> pins;
  std::vector<std::string> bases;
  for (const auto& anchor : anchors.targets) {
    if (anchor.pin) pins.push_back({anchor.url, *anchor.pin});
    bases.push_back(anchor.url);
  }
  auto harvest = harvest_anchor_descriptors(walk.session->first_contact(), *client, pins, bases,
                                            walk.transport, walk.descriptors, stop);
  if (!harvest) return {cancelled()};

  auto genesis = face::genesis_internal_from_display(walk.document.genesis_hash);
  if (!genesis) {
    return {
        Error{Error::RootNotHex{std::string(kBootstrapGenesisSource), walk.document.genesis_hash}}};
  }
  const std::vector<face::SourceRefusal> initial = source_refusals(gateways.refused);
  const face::ChainHandshakeInputs inputs{
      .chain = {.transport = walk.transport,
                .chain_id = walk.document.chain_id,
                .genesis = *genesis,
                .headers = *walk.headers,
                .networks = *walk.networks},
      .targets = gateways.targets,
      .initial_refusals = initial,
      .mailbox = walk.mailbox ? std::string_view(*walk.mailbox) : std::string_view(),
      .harvest = *harvest,
      .retry = walk.handshake};
  auto reask = [&](std::vector<std::string> missed, std::stop_token reask_stop) {
    return harvest_anchor_descriptors(walk.session->first_contact(), *client, pins, missed,
                                      walk.transport, kReask, reask_stop)
        .value_or(face::DescriptorHarvest{});
  };
  auto contact = walk.session->first_contact().chain_handshake(inputs, reask, stop);
  if (!contact) return {std::move(contact).error()};
  return {std::move(contact).value()};
}

std::optional<SyncOutcome> rootless_entry(face::Session& session, messenger_app::face::Profile& db,
                                          const TavrinBootstrapV1& document, int64_t now,
                                          const WalkChecks& checks, std::stop_token stop) {
  const RootlessWalk walk = RootlessWalk::of(
      session, db, document, outbound_http::profile_transport(session, db), now, checks);
  RootlessAnswer answer = chain_first_contact(walk, stop);
  if (stop.stop_requested()) return std::nullopt;
  return settle_rootless_walk(db, walk, answer);
}

void handshake_after_adoption(face::Session& session, messenger_app::face::Profile& db,
                              const AdoptedSources& adopted, std::stop_token stop) {
  std::vector<face::GatewayTarget> gateways(adopted.gateways.begin(), adopted.gateways.end());
  for (const auto& saved : session.registration().gateway_targets(db)) {
    // Compared by base key, so a gateway of both lists is asked once, with the file's pin.
    const std::string key = face::base_key(saved);
    bool known = false;
    for (const auto& target : gateways) known = known || target.url == key;
    if (!known) gateways.push_back(face::GatewayTarget::unpinned(saved));
  }
  auto id = session.devices().account_mailbox(db);
  const std::string mailbox = id ? std::move(id).value() : std::string();

  if (gateways.size() < 2 || mailbox.empty()) {
    std::string reason(mailbox.empty() ? kNoMailboxYet : kFewerThanTwoGateways);
    session.first_contact().note_handshake_refusal(
        db, Error{Error::TooFewClaims{
                {{std::string(kConfigSource), std::move(reason)}}, gateways.size(), 2}});
    return;
  }
  const auto transport = outbound_http::profile_transport(session, db);
  auto client = registry_http_client(adopted.record, transport);
  if (!client) {
    session.first_contact().note_transport_refusal(db, std::move(client).error());
    return;
  }
  auto harvest = harvest_anchor_descriptors(session.first_contact(), *client, adopted.pins,
                                            adopted.sources, transport, kAfterAdoption, stop);
  if (!harvest) return;
  auto accepted = session.first_contact().network_handshake(
      gateways, adopted.dropped, mailbox, adopted.network, transport, *harvest, stop);
  if (stop.stop_requested()) return;
  if (accepted) {
    session.first_contact().note_handshake_outcome(db, *accepted);
  } else {
    session.first_contact().note_handshake_refusal(db, accepted.error());
  }
}

}  // namespace app_lib::lan
