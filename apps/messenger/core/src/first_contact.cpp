// The core's own first contact: each operation over the bootstrap settle and what it seeds, the
// gateway pin book, the relay-list adoption, the handshakes and the proven-header store, as the
// core has them; and the profile's LAN record in the store.
#include <cstdio>
#include <utility>

#include "base/clock.h"
#include "base/overloaded.h"
#include "base/stoppable_pause.h"
#include "base/utf8.h"
#include "families.h"
#include "json/codec.h"
#include "json/reader.h"
#include "messenger_app/first_contact/chain_hex.h"
#include "messenger_app/first_contact/gateway_pins.h"
#include "messenger_app/first_contact/handshake_outcome.h"
#include "messenger_app/first_contact/network_handshake.h"
#include "messenger_app/registration/gateway_config.h"
#include "messenger_app/relay_bootstrap/release_data.h"
#include "messenger_app/relay_coordinator/sync_outcomes.h"
#include "messenger_gateway_client/checkpoint_audit.h"
#include "messenger_gateway_client/devnet_profile.h"
#include "messenger_store/kv.h"
#include "relay_records.h"

namespace messenger_app::face {
namespace {

// Where a profile keeps its LAN record; written only by the network set-up.
constexpr std::string_view kLanConfigKey = "lan_swarm_config_v1";

Error lan_record_store_error(const messenger_store::StoreError& error) {
  return Error{FirstContactError::Store, messenger_store::display(error)};
}

GatewayPinReport to_face_pin_report(first_contact::GatewayPinReport report) {
  return {.base = std::move(report.base),
          .spki_sha256 = std::move(report.spki_sha256),
          .source = std::move(report.source),
          .refusal = std::move(report.refusal)};
}

using HandshakeError = first_contact::RosterHandshakeError;

constexpr std::string_view kEmptyChainRoster = "проверенный ростер цепи пуст";

// The chain has no relays yet: no usable roster statement, and two sources or more found the
// verified roster empty.
bool chain_has_no_relays(const HandshakeError& error) {
  const auto* few = std::get_if<HandshakeError::TooFewClaims>(&error.value);
  if (!few || few->usable != 0) return false;
  size_t empty = 0;
  for (const auto& refusal : few->refusals) empty += refusal.reason == kEmptyChainRoster;
  return empty >= 2;
}

ChainSwarm chain_swarm_of(const messenger_registration::bootstrap::TavrinBootstrapV1& document,
                          int64_t now, const ChainFirstContact& contact) {
  ChainSwarm out{
      .chain_id = document.chain_id,
      .genesis = base::ascii_lower(base::trim(document.genesis_hash)),
      .roster_epoch = contact.accepted.agreed.roster_epoch,
      .height = contact.accepted.height,
      .anchored = contact.anchors_final,
      .verified_at = now,
      .endpoints = contact.swarm,
  };
  for (const auto& [relay, next] : contact.tls_pins) out.tls_spki_next.push_back({relay, next});
  return out;
}

// The text of a gateway seeding that failed; none for the outcomes that are no failure.
std::optional<std::string> bootstrap_seeding_failure(const registration::GatewaySeeding& seeding) {
  namespace seeded = registration::gateway_seeding;
  if (const auto* read = std::get_if<seeded::ReadFailed>(&seeding)) return read->text;
  if (const auto* write = std::get_if<seeded::WriteFailed>(&seeding)) return write->text;
  return std::nullopt;
}

class CoreFirstContact final : public FirstContact {
 public:
  BootstrapState settle_bootstrap_file(Profile& profile, std::string_view network_hint) override {
    // The document built in describes the public test network, never the developer network.
    const auto* devnet = messenger_gateway_client::devnet_settings();
    return settle_bootstrap_file_under(
        profile, relay_bootstrap::build_verification_context(),
        devnet ? std::nullopt : relay_bootstrap::embedded_bootstrap(), network_hint,
        devnet ? std::optional<std::string>(devnet->gateway_url) : std::nullopt);
  }
  BootstrapState settle_bootstrap_file_under(Profile& profile, const VerificationContext& context,
                                             std::optional<SignedDocument> embedded,
                                             std::string_view network_hint,
                                             std::optional<std::string> devnet_gateway) override {
    messenger_store::EncryptedDb& db = db_of(profile);
    auto state = relay_bootstrap::settle_bootstrap_under(context, db, std::move(embedded),
                                                         relay_bootstrap::bootstrap_file_path(),
                                                         base::unix_seconds(), network_hint);
    if (std::holds_alternative<BootstrapState::Refused>(state.value))
      std::fprintf(stderr, "[lan] bootstrap file: %s\n", state.summary().c_str());
    if (const auto* accepted = std::get_if<BootstrapState::Accepted>(&state.value)) {
      const auto& document = accepted->document;
      first_contact::remember_gateway_pins(
          first_contact::gateway_targets_from_file(document).targets);
      auto seeded = registration::seed_gateways_from_bootstrap(db, document.gateways);
      if (auto failure = bootstrap_seeding_failure(seeded))
        std::fprintf(stderr, "[lan] bootstrap gateways not seeded: %s\n", failure->c_str());
    } else if (devnet_gateway && !devnet_gateway->empty()) {
      auto seeded = registration::seed_gateways(db, std::move(*devnet_gateway), "");
      if (auto failure = bootstrap_seeding_failure(seeded))
        std::fprintf(stderr, "[lan] devnet gateway not seeded: %s\n", failure->c_str());
    }
    return state;
  }
  std::optional<std::string> stored_bootstrap_state(Profile& profile) override {
    return relay_bootstrap::stored_bootstrap_state(db_of(profile));
  }

  base::Result<http::Client, messenger_gateway_client::GatewayError> pinned_http_client(
      const messenger_gateway_client::spki_pin::SpkiPin& pin,
      const TransportConfig& transport) override {
    return messenger_gateway_client::pinned_http_client_for(pin, core_transport(transport));
  }
  GatewayPinReport gateway_pin_report(std::string_view base) override {
    return to_face_pin_report(first_contact::gateway_pin_report(base));
  }

  std::vector<std::string> entry_points(Profile& profile, int64_t now) override {
    return first_contact::entry_points(db_of(profile), now);
  }
  RelayListTally relay_list_tally(Profile& profile, std::string_view network,
                                  int64_t now) override {
    return RelayListTally(db_of(profile), network, now);
  }
  ListAdoption adopt_best_of(Profile& profile, std::span<const base::Bytes> bodies,
                             std::string_view network, int64_t now) override {
    return first_contact::adopt_best_of(db_of(profile), bodies, network, now);
  }

  base::Result<ChainFirstContact, RosterHandshakeError> chain_handshake(
      const ChainHandshakeInputs& inputs, DescriptorReask reask, std::stop_token stop) override {
    const auto transport = core_transport(inputs.chain.transport);
    const first_contact::ChainHandshakeInputs core{.chain = {.transport = transport,
                                                             .chain_id = inputs.chain.chain_id,
                                                             .genesis = inputs.chain.genesis,
                                                             .headers = inputs.chain.headers,
                                                             .networks = inputs.chain.networks},
                                                   .targets = inputs.targets,
                                                   .initial_refusals = inputs.initial_refusals,
                                                   .mailbox = inputs.mailbox,
                                                   .harvest = inputs.harvest,
                                                   .retry = inputs.retry};
    return first_contact::chain_handshake_via(core, std::move(reask), std::move(stop));
  }
  base::Result<AcceptedNetwork, RosterHandshakeError> network_handshake(
      std::span<const GatewayTarget> gateways, std::span<const SourceRefusal> dropped,
      std::string_view mailbox, std::string_view network, const TransportConfig& transport,
      const DescriptorHarvest& harvest, std::stop_token stop) override {
    return first_contact::network_handshake_via(
        gateways, dropped, mailbox, network, core_transport(transport), harvest, std::move(stop));
  }
  void note_handshake_outcome(Profile& profile, const AcceptedNetwork& accepted) override {
    first_contact::note_handshake_outcome(db_of(profile), accepted);
  }
  void note_handshake_refusal(Profile& profile, const RosterHandshakeError& error) override {
    first_contact::note_handshake_outcome(db_of(profile), error);
  }
  std::optional<std::string> stored_handshake_outcome(Profile& profile) override {
    return first_contact::stored_handshake_outcome(db_of(profile));
  }
  void note_transport_refusal(Profile& profile, std::string reason) override {
    note_handshake_refusal(profile, HandshakeError{HandshakeError::TooFewClaims{
                                        {{"transport", std::move(reason)}}, 0, 2}});
  }

  SyncOutcome settle_chain_first_walk(
      Profile& profile, const messenger_registration::bootstrap::TavrinBootstrapV1& document,
      int64_t now, ProvenHeaders& headers, const ChainFirstAnswer& answer) override {
    Relays& relays = core_relays();
    keep_proven_headers(profile, headers);
    return face_outcome(std::visit(
        base::Overloaded{
            [&](const ChainFirstAnswer::TransportRefused& refused) {
              note_transport_refusal(profile, refused.text);
              return relay_coordinator::record_chain_roster_outcome(db_of(profile), false);
            },
            [&](const HandshakeError& error) {
              std::fprintf(stderr, "[lan] chain roster refused: %s\n",
                           first_contact::display(error).c_str());
              const bool no_relays_yet = chain_has_no_relays(error);
              note_handshake_refusal(profile, error);
              relays.note_list_synced(profile, now);
              if (!no_relays_yet)
                return relay_coordinator::record_chain_roster_outcome(db_of(profile), false);
              auto anchors = BootstrapAnchorSwarm::from_file(document, now);
              if (auto stored = relays.store_bootstrap_anchor_swarm(profile, anchors); !stored) {
                std::fprintf(
                    stderr,
                    "[lan] bootstrap anchors not stored as the pre-registration swarm: %s\n",
                    stored.error().detail.c_str());
              }
              return relay_coordinator::record_no_chain_relays_yet(db_of(profile));
            },
            [&](const ChainFirstContact& contact) {
              auto stored =
                  relays.store_chain_swarm(profile, chain_swarm_of(document, now, contact));
              if (!stored) {
                std::fprintf(stderr, "[lan] chain roster accepted but not stored: %s\n",
                             stored.error().detail.c_str());
              }
              note_handshake_outcome(profile, contact.accepted);
              relays.note_list_synced(profile, now);
              if (!stored)
                return relay_coordinator::record_chain_roster_outcome(db_of(profile), false);
              relays.clear_bootstrap_anchor_swarm(profile);
              return relay_coordinator::record_chain_roster_outcome(db_of(profile), true);
            }},
        answer.value));
  }

  std::shared_ptr<ProvenHeaders> stored_proven_headers(Profile& profile, const Hash32& genesis,
                                                       const FreshProvenHeaders& fresh) override {
    return first_contact::stored_proven_headers(db_of(profile), genesis, fresh);
  }
  base::Result<void, Error> keep_proven_headers_required(Profile& profile,
                                                         ProvenHeaders& headers) override {
    return with_face_error(first_contact::keep_proven_headers_required(db_of(profile), headers),
                           [](std::string text) {
                             return Error{FirstContactError::ProvenHeadersNotKept, std::move(text)};
                           });
  }
  void keep_proven_headers(Profile& profile, ProvenHeaders& headers) override {
    first_contact::keep_proven_headers(db_of(profile), headers);
  }
  std::optional<CheckpointStatus> checkpoint_status(Profile& profile) override {
    return first_contact::checkpoint_status(db_of(profile));
  }
  std::function<void(std::stop_token)> checkpoint_audit(
      const messenger_registration::bootstrap::TavrinBootstrapV1& document,
      const TransportConfig& transport, std::shared_ptr<ProvenHeaders> headers) override {
    auto genesis = first_contact::genesis_internal_from_display(document.genesis_hash);
    if (!genesis) return {};
    std::vector<messenger_gateway_client::GatewayClient> clients;
    for (const auto& target : first_contact::gateway_targets_from_file(document).targets) {
      auto client = first_contact::gateway_client_for(target, core_transport(transport));
      if (!client) continue;
      client->with_chain(document.chain_id, *genesis);
      clients.push_back(std::move(client).value());
    }
    if (clients.empty()) return {};
    return [clients = std::move(clients), headers = std::move(headers)](std::stop_token stop) {
      messenger_gateway_client::proven_headers::drive_checkpoint_audit(
          *headers, clients, [&] { return stop.stop_requested(); },
          {.wait =
               [&](std::chrono::milliseconds pause) { base::pause_unless_stopped(pause, stop); }},
          stop);
    };
  }

  base::Result<LanConfig, Error> stored_lan_config(Profile& profile) override {
    auto stored = messenger_store::read_blob(db_of(profile), kLanConfigKey);
    if (!stored) return base::fail(lan_record_store_error(stored.error()));
    // The record reader also takes an array of the fields in order; the stored form is an object.
    if (!*stored || wire_json::Reader(base::as_text(**stored)).peek() != wire_json::Token::Object)
      return LanConfig{};
    auto record = wire_json::from_json<LanConfig>(**stored);
    return record ? std::move(*record) : LanConfig{};
  }
  base::Result<void, Error> keep_lan_config(Profile& profile, const LanConfig& record) override {
    if (auto kept = messenger_store::put_blob(db_of(profile), kLanConfigKey,
                                              base::as_bytes(wire_json::to_json(record)));
        !kept)
      return base::fail(lan_record_store_error(kept.error()));
    return base::ok();
  }
};

}  // namespace

FirstContact& core_first_contact() {
  static CoreFirstContact family;
  return family;
}

}  // namespace messenger_app::face
