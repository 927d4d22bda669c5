// The core's own first contact: each operation over the bootstrap settle and what it seeds, the
// gateway pin book, the asking of a relay list's sources and its adoption, the chain-first walk
// and the handshake after adoption with the HTTP clients they are asked through, the checkpoint
// audit and the proven-header store, as the core has them; and the profile's LAN record.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <utility>

#include "base/clock.h"
#include "base/overloaded.h"
#include "base/stoppable_pause.h"
#include "base/utf8.h"
#include "core_crypto/random.h"
#include "json/codec.h"
#include "json/reader.h"
#include "messenger_app/core/bootstrap_settling.h"
#include "messenger_app/core/chain_walk_inside.h"
#include "messenger_app/core/families.h"
#include "messenger_app/first_contact/anchor_harvest.h"
#include "messenger_app/first_contact/chain_handshake.h"
#include "messenger_app/first_contact/chain_hex.h"
#include "messenger_app/first_contact/gateway_pins.h"
#include "messenger_app/first_contact/handshake_outcome.h"
#include "messenger_app/first_contact/network_handshake.h"
#include "messenger_app/first_contact/relay_list_adoption.h"
#include "messenger_app/first_contact/source_clients.h"
#include "messenger_app/registration/gateway_config.h"
#include "messenger_app/relay_bootstrap/release_data.h"
#include "messenger_app/relay_coordinator/sync_outcomes.h"
#include "messenger_app/swarm_routing/swarm_sources.h"
#include "messenger_gateway_client/checkpoint_audit.h"
#include "messenger_gateway_client/devnet_profile.h"
#include "messenger_registration/relay_list_cap.h"
#include "messenger_registration/relay_list_tag.h"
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

using first_contact::ChainFirstContact;
using first_contact::GatewayTarget;
using first_contact::RefusedTarget;
using first_contact::SourceRefusal;
using HandshakeError = first_contact::RosterHandshakeError;
using Finding = ChainFirstFinding;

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

swarm_routing::ChainSwarm chain_swarm_of(
    const messenger_registration::bootstrap::TavrinBootstrapV1& document, int64_t now,
    const ChainFirstContact& contact) {
  swarm_routing::ChainSwarm out{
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

using namespace std::chrono_literals;

// The re-ask of anchors that gave no descriptors: one attempt, no pause.
constexpr first_contact::DescriptorRetry kAnchorReask{0ms, 1};
// The harvest from the relay-list sources after adoption.
constexpr first_contact::DescriptorRetry kAfterAdoption{1s, 4};
// The source named when the bootstrap document's genesis hash does not read.
constexpr std::string_view kBootstrapGenesisSource = "bootstrap.tbs genesis_hash";
constexpr std::string_view kConfigSource = "config";
// Sources on servers other than the registry's that must answer before a refresh stops asking;
// one more when no registry is configured.
constexpr size_t kConfirmingSources = 3;
// What a source is asked for, after its base.
constexpr std::string_view kRelayListPath = "/v1/registry/relay-list";

// The document's anchors as targets, each dropped one told on standard error.
first_contact::GatewayTargets told_anchor_targets(
    const messenger_registration::bootstrap::TavrinBootstrapV1& document) {
  first_contact::GatewayTargets anchors = first_contact::anchor_targets_from_file(document);
  for (const auto& dropped : anchors.refused) {
    std::fprintf(stderr, "[lan] bootstrap anchor %s dropped: %s\n", dropped.base.c_str(),
                 dropped.reason.c_str());
  }
  return anchors;
}

// The bootstrap file's refused gateways as the handshake's refusals.
std::vector<SourceRefusal> source_refusals(std::span<const RefusedTarget> refused) {
  std::vector<SourceRefusal> out;
  for (const auto& entry : refused) out.push_back({entry.base, entry.reason});
  return out;
}

// Where the relay list is asked for, and what the bootstrap file adds once a source is known.
struct RelayListSources {
  std::vector<std::string> bases;            // in order, each text once
  size_t listed = 0;                         // the relays of the held list among them
  std::vector<first_contact::BasePin> pins;  // the pinned anchors

  void add(std::string base) {
    if (std::ranges::find(bases, base) == bases.end()) bases.push_back(std::move(base));
  }
  void add_anchors(const messenger_registration::bootstrap::TavrinBootstrapV1& document) {
    for (auto& anchor : told_anchor_targets(document).targets) {
      if (anchor.pin) pins.push_back({anchor.url, *anchor.pin});
      add(std::move(anchor.url));
    }
  }
};

// What one source said: nothing usable, that the list the request named is the one it serves,
// or a body.
struct SourceAnswer {
  enum class Kind { Nothing, Unchanged, Body };
  Kind kind = Kind::Nothing;
  base::Bytes body;
};

// The relay list of one source, asked with the tag of the held list when there is one and
// offering to take it compressed: nothing when no client can be had, the request fails, or the
// body is over the cap (sized by the relays of the held list, or the first fetch's cap when
// none is held), unreadable or empty. Besides a 304 to a tagged request the status is not
// looked at: the body is judged.
SourceAnswer fetch_relay_list(const http::Client& shared, const RelayListSources& sources,
                              const std::string& base,
                              const messenger_relay_client::TransportConfig& transport,
                              const std::optional<std::string>& held_tag, RefreshTraffic& traffic,
                              std::stop_token stop) {
  namespace relays = messenger_registration::relays;
  auto client = first_contact::source_client(shared, sources.pins, base, transport);
  if (!client) return {};
  http::Request request{.url = base + std::string(kRelayListPath),
                        .headers = {http::accept_compressed()}};
  if (held_tag) request.headers.push_back({std::string(relays::kIfNoneMatchHeader), *held_tag});
  ++traffic.requests;
  auto response = client->send(std::move(request), stop);
  if (!response) return {};
  if (held_tag && response->status() == 304) {
    ++traffic.unchanged;
    return {SourceAnswer::Kind::Unchanged, {}};
  }
  const uint64_t cap =
      sources.listed > 0 ? relays::relay_list_body_cap(sources.listed) : relays::kFirstRelayListCap;
  auto body = first_contact::read_capped_body(std::move(response).value(), cap);
  if (!body || body->empty()) return {};
  ++traffic.bodies;
  traffic.body_bytes += body->size();
  return {SourceAnswer::Kind::Body, std::move(body).value()};
}

// "host:port" of a base URL, the host in lower case: sources on one server are one source.
std::string authority_of(std::string_view base) {
  if (size_t scheme = base.find("://"); scheme != std::string_view::npos) {
    base.remove_prefix(scheme + 3);
  }
  return base::ascii_lower(base.substr(0, base.find('/')));
}

// The order in which the sources are asked: the registry (the configured one, first among the
// bases) first, the others in a random order, so that no relay's mirror takes every client's
// question and a few sources decide among many.
std::vector<std::string> asking_order(const RelayListSources& sources, bool has_registry) {
  std::vector<std::string> order = sources.bases;
  std::array<uint8_t, 32> seed{};
  core_crypto::random::generate_random_bytes(seed);
  std::seed_seq sequence(seed.begin(), seed.end());
  std::mt19937_64 shuffle(sequence);
  std::shuffle(order.begin() + (has_registry ? 1 : 0), order.end(), shuffle);
  return order;
}

// The refresh's running judgement: every answer goes to the tally at once, which keeps only the
// newest distinct copies, and the refresh stops asking once the newest copy, with none different
// beside it, is confirmed enough:
// - the registry gave it and sources on three other servers answered with verified copies, none
//   newer (they agree, or they are mirrors that have not caught up yet);
// - it is newer than the registry's: the registry is asked once more and, when it now gives it
//   too, the walk stops; otherwise three sources on other servers that gave it are enough;
// - without a registry, four sources on distinct servers that gave it.
// A registry that gave no verified copy, or newest copies that differ, keep every source asked.
class RelayListAsking {
 public:
  using Digest = first_contact::RelayListTally::Digest;

  RelayListAsking(messenger_store::EncryptedDb& db, std::string_view network, int64_t now,
                  std::optional<std::string> registry)
      : tally_(db, network, now),
        registry_(std::move(registry)),
        registry_server_(registry_ ? authority_of(*registry_) : std::string()) {}

  first_contact::RelayListTally& tally() { return tally_; }
  const std::optional<base::Bytes>& first_body() const { return first_body_; }

  void take(const std::string& base, SourceAnswer answer) {
    std::optional<Digest> digest = offer(std::move(answer));
    if (!digest) return;
    if (registry_ && base == *registry_) {
      registry_gave_ = *digest;
    } else {
      gave_.emplace_back(authority_of(base), *digest);
    }
  }

  // Whether the registry is to be asked again: a copy newer than its answer came in (it may have
  // signed again since), and it was not asked again yet.
  bool wants_registry_again() const {
    if (!registry_gave_ || registry_asked_again_) return false;
    auto newest = tally_.sole_newest();
    return newest && *newest != *registry_gave_;
  }

  void take_registry_again(SourceAnswer answer) {
    registry_asked_again_ = true;
    if (auto digest = offer(std::move(answer))) registry_gave_again_ = *digest;
  }

  bool settled() const {
    auto newest = tally_.sole_newest();
    if (!newest) return false;
    if (!registry_) return servers_giving(&*newest) >= kConfirmingSources + 1;
    if (registry_gave_again_ == newest) return true;
    if (!registry_gave_) return false;
    if (*registry_gave_ == *newest) return servers_giving(nullptr) >= kConfirmingSources;
    return registry_asked_again_ && servers_giving(&*newest) >= kConfirmingSources;
  }

 private:
  std::optional<Digest> offer(SourceAnswer answer) {
    if (answer.kind == SourceAnswer::Kind::Unchanged) {
      if (!first_body_) first_body_ = tally_.held();
      return tally_.offer_held();
    }
    if (answer.kind == SourceAnswer::Kind::Body) {
      if (!first_body_) first_body_ = answer.body;
      return tally_.offer(std::move(answer.body));
    }
    return std::nullopt;
  }

  // The servers other than the registry's that gave `copy`, or any verified copy when null.
  size_t servers_giving(const Digest* copy) const {
    std::set<std::string> servers;
    for (const auto& [server, digest] : gave_) {
      if ((!copy || digest == *copy) && server != registry_server_) servers.insert(server);
    }
    return servers.size();
  }

  first_contact::RelayListTally tally_;
  std::optional<std::string> registry_;
  std::string registry_server_;
  std::optional<base::Bytes> first_body_;  // for the coordinator's verdict when none verifies
  std::optional<Digest> registry_gave_;
  bool registry_asked_again_ = false;
  std::optional<Digest> registry_gave_again_;
  std::vector<std::pair<std::string, Digest>> gave_;  // server, copy
};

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
    return face::settle_bootstrap_file_under(
        profile, relay_bootstrap::build_verification_context(),
        devnet ? std::nullopt : relay_bootstrap::embedded_bootstrap(), network_hint,
        devnet ? std::optional<std::string>(devnet->gateway_url) : std::nullopt);
  }
  std::optional<std::string> stored_bootstrap_state(Profile& profile) override {
    return relay_bootstrap::stored_bootstrap_state(db_of(profile));
  }
  std::vector<std::string> bootstrap_gateways(const BootstrapDocument& document) override {
    std::vector<std::string> bases;
    for (auto& target :
         first_contact::gateway_targets_from_file(document.inside().document).targets)
      bases.push_back(std::move(target.url));
    return bases;
  }

  GatewayPinReport gateway_pin_report(std::string_view base) override {
    return to_face_pin_report(first_contact::gateway_pin_report(base));
  }

  std::vector<std::string> entry_points(Profile& profile, int64_t now) override {
    return first_contact::entry_points(db_of(profile), now);
  }

  ChainFirstAnswer walk_chain_first(const ChainFirstWalk& planned, std::stop_token stop) override {
    if (!planned.plan()) return answer_of({HandshakeError{HandshakeError::Cancelled{}}});
    const ChainFirstPlan& walk = *planned.plan();
    const auto gateways = first_contact::gateway_targets_from_file(walk.document);
    RelayListSources anchors;
    anchors.add_anchors(walk.document);
    const auto transport = core_transport(walk.transport);
    auto client = first_contact::source_http_client(transport, std::nullopt);
    if (!client) return answer_of({Finding::TransportRefused{std::move(client).error()}});
    auto harvest = first_contact::harvest_anchor_descriptors(*client, anchors.pins, anchors.bases,
                                                             transport, walk.descriptors, stop);
    if (!harvest) return answer_of({HandshakeError{HandshakeError::Cancelled{}}});

    auto genesis = first_contact::genesis_internal_from_display(walk.document.genesis_hash);
    if (!genesis) {
      return answer_of({HandshakeError{HandshakeError::RootNotHex{
          std::string(kBootstrapGenesisSource), walk.document.genesis_hash}}});
    }
    const std::vector<SourceRefusal> initial = source_refusals(gateways.refused);
    const first_contact::ChainHandshakeInputs inputs{
        .chain = {.transport = transport,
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
      return first_contact::harvest_anchor_descriptors(*client, anchors.pins, missed, transport,
                                                       kAnchorReask, reask_stop)
          .value_or(first_contact::DescriptorHarvest{});
    };
    auto contact = first_contact::chain_handshake_via(inputs, reask, std::move(stop));
    if (!contact) return answer_of({std::move(contact).error()});
    return answer_of({std::move(contact).value()});
  }

  ChainFirstWalk plan_chain_first_walk(Profile& profile, const BootstrapDocument& accepted,
                                       const TransportConfig& transport, int64_t now,
                                       const ChainChecks& checks) override {
    const auto& document = accepted.inside().document;
    const first_contact::Hash32 genesis =
        first_contact::genesis_internal_from_display(document.genesis_hash)
            .value_or(first_contact::Hash32{});
    const ChainChecksInside own;
    const ChainChecksInside& chain = checks.inside() ? *checks.inside() : own;
    auto plan = std::make_shared<ChainFirstPlan>(ChainFirstPlan{
        .document = document, .transport = transport, .now = now, .networks = chain.networks});
    if (auto id = core_devices().account_mailbox(profile)) plan->mailbox = std::move(id).value();
    plan->headers = first_contact::stored_proven_headers(db_of(profile), genesis, chain.fresh);
    return walk_of(std::move(plan));
  }

  RelayListAsked ask_relay_list_sources(Profile& profile, const RelayListAsk& ask,
                                        std::stop_token stop) override {
    messenger_store::EncryptedDb& db = db_of(profile);
    RelayListSources sources;
    std::optional<std::string> registry = first_contact::base_key(ask.registry_url);
    if (registry->empty()) registry.reset();
    if (registry) sources.add(*registry);
    for (auto& entry : first_contact::entry_points(db, ask.now)) {
      sources.add(std::move(entry));
      ++sources.listed;
    }
    if (sources.bases.empty()) return {.kind = RelayListAsked::Kind::NoSource};
    if (ask.document) sources.add_anchors(ask.document->inside().document);

    const auto transport = core_transport(ask.transport);
    auto shared = first_contact::source_http_client(
        transport, ask.registry_ca ? ask.registry_ca() : std::nullopt);
    if (!shared) return {.kind = RelayListAsked::Kind::NoClient};
    RelayListAsked asked;
    RelayListAsking asking(db, ask.network, ask.now, registry);
    std::optional<std::string> held_tag;
    if (const auto& held = asking.tally().held())
      held_tag = messenger_registration::relays::relay_list_tag(*held);
    for (const auto& base : asking_order(sources, registry.has_value())) {
      if (stop.stop_requested()) break;
      asking.take(
          base, fetch_relay_list(*shared, sources, base, transport, held_tag, asked.traffic, stop));
      if (asking.wants_registry_again() && !stop.stop_requested()) {
        asking.take_registry_again(fetch_relay_list(*shared, sources, *registry, transport,
                                                    held_tag, asked.traffic, stop));
      }
      if (asking.settled()) break;
    }
    if (stop.stop_requested()) {
      asked.kind = RelayListAsked::Kind::Stopped;
    } else if (!asking.first_body()) {
      asked.kind = RelayListAsked::Kind::NoBody;
    } else if (asking.tally().adopt().adopted()) {
      asked.kind = RelayListAsked::Kind::Adopted;
      asked.sources = std::move(sources.bases);
    } else {
      asked.kind = RelayListAsked::Kind::NotAdopted;
      asked.first_body = asking.first_body();
    }
    return asked;
  }

  void handshake_after_adoption(Profile& profile, const RelayListAsk& ask,
                                std::span<const std::string> sources,
                                std::stop_token stop) override {
    std::vector<GatewayTarget> gateways;
    std::vector<SourceRefusal> dropped;
    std::vector<first_contact::BasePin> pins;  // the pinned anchors, whose drops the asking told
    if (ask.document) {
      const auto& document = ask.document->inside().document;
      auto file = first_contact::gateway_targets_from_file(document);
      gateways = std::move(file.targets);
      dropped = source_refusals(file.refused);
      for (auto& anchor : first_contact::anchor_targets_from_file(document).targets) {
        if (anchor.pin) pins.push_back({std::move(anchor.url), *anchor.pin});
      }
    }
    for (const auto& saved : core_registration().gateway_targets(profile)) {
      // Compared by base key, so a gateway of both lists is asked once, with the file's pin.
      const std::string key = first_contact::base_key(saved);
      bool known = false;
      for (const auto& target : gateways) known = known || target.url == key;
      if (!known) gateways.push_back(GatewayTarget::unpinned(saved));
    }
    auto id = core_devices().account_mailbox(profile);
    const std::string mailbox = id ? std::move(id).value() : std::string();

    if (gateways.size() < 2 || mailbox.empty()) {
      std::string reason(mailbox.empty() ? kNoMailboxYet : kFewerThanTwoGateways);
      note_handshake_refusal(
          profile, HandshakeError{HandshakeError::TooFewClaims{
                       {{std::string(kConfigSource), std::move(reason)}}, gateways.size(), 2}});
      return;
    }
    const auto transport = core_transport(ask.transport);
    auto client = first_contact::source_http_client(
        transport, ask.registry_ca ? ask.registry_ca() : std::nullopt);
    if (!client) {
      note_transport_refusal(profile, std::move(client).error());
      return;
    }
    auto harvest = first_contact::harvest_anchor_descriptors(*client, pins, sources, transport,
                                                             kAfterAdoption, stop);
    if (!harvest) return;
    auto accepted = first_contact::network_handshake_via(gateways, dropped, mailbox, ask.network,
                                                         transport, *harvest, stop);
    if (stop.stop_requested()) return;
    if (accepted) {
      note_handshake_outcome(profile, *accepted);
    } else {
      note_handshake_refusal(profile, accepted.error());
    }
  }

  std::optional<std::string> stored_handshake_outcome(Profile& profile) override {
    return first_contact::stored_handshake_outcome(db_of(profile));
  }

  SyncOutcome settle_chain_first_walk(Profile& profile, const ChainFirstWalk& walk,
                                      const ChainFirstAnswer& answer) override {
    // A walk the core never planned asked nobody: nothing is recorded of it.
    if (!walk.plan()) return SyncOutcome::RegistryUnreachable;
    Relays& relays = core_relays();
    keep_proven_headers(profile, walk);
    const auto& document = walk.plan()->document;
    const int64_t now = walk.plan()->now;
    return face_outcome(std::visit(
        base::Overloaded{
            [&](const Finding::TransportRefused& refused) {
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
              auto anchors = swarm_routing::BootstrapAnchorSwarm::from_file(document, now);
              if (auto stored =
                      swarm_routing::store_bootstrap_anchor_swarm(db_of(profile), anchors);
                  !stored) {
                std::fprintf(
                    stderr,
                    "[lan] bootstrap anchors not stored as the pre-registration swarm: %s\n",
                    messaging::debug(stored.error()).c_str());
              }
              return relay_coordinator::record_no_chain_relays_yet(db_of(profile));
            },
            [&](const ChainFirstContact& contact) {
              auto stored = swarm_routing::store_chain_swarm(
                  db_of(profile), chain_swarm_of(document, now, contact));
              if (!stored) {
                std::fprintf(stderr, "[lan] chain roster accepted but not stored: %s\n",
                             messaging::debug(stored.error()).c_str());
              }
              note_handshake_outcome(profile, contact.accepted);
              relays.note_list_synced(profile, now);
              if (!stored)
                return relay_coordinator::record_chain_roster_outcome(db_of(profile), false);
              relays.clear_bootstrap_anchor_swarm(profile);
              return relay_coordinator::record_chain_roster_outcome(db_of(profile), true);
            }},
        answer.finding().value));
  }

  base::Result<void, Error> keep_proven_headers_required(Profile& profile,
                                                         const ChainFirstWalk& walk) override {
    if (!walk.plan())
      return base::fail(Error{FirstContactError::ProvenHeadersNotKept, "no walk planned"});
    return with_face_error(
        first_contact::keep_proven_headers_required(db_of(profile), *walk.plan()->headers),
        [](std::string text) {
          return Error{FirstContactError::ProvenHeadersNotKept, std::move(text)};
        });
  }
  void keep_proven_headers(Profile& profile, const ChainFirstWalk& walk) override {
    if (walk.plan()) first_contact::keep_proven_headers(db_of(profile), *walk.plan()->headers);
  }
  std::optional<CheckpointStatus> checkpoint_status(Profile& profile) override {
    auto status = first_contact::checkpoint_status(db_of(profile));
    if (!status) return std::nullopt;
    return to_face_checkpoint(*status);
  }
  std::function<void(std::stop_token)> checkpoint_audit(const ChainFirstWalk& walk) override {
    if (!walk.plan()) return {};
    const auto& document = walk.plan()->document;
    const TransportConfig& transport = walk.plan()->transport;
    auto headers = walk.plan()->headers;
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

 private:
  void note_handshake_outcome(Profile& profile, const first_contact::AcceptedNetwork& accepted) {
    first_contact::note_handshake_outcome(db_of(profile), accepted);
  }
  void note_handshake_refusal(Profile& profile, const HandshakeError& error) {
    first_contact::note_handshake_outcome(db_of(profile), error);
  }
  void note_transport_refusal(Profile& profile, std::string reason) {
    note_handshake_refusal(profile, HandshakeError{HandshakeError::TooFewClaims{
                                        {{"transport", std::move(reason)}}, 0, 2}});
  }
};

}  // namespace

BootstrapState settle_bootstrap_file_under(Profile& profile,
                                           const relay_bootstrap::VerificationContext& context,
                                           std::optional<relay_bootstrap::SignedDocument> embedded,
                                           std::string_view network_hint,
                                           std::optional<std::string> devnet_gateway) {
  messenger_store::EncryptedDb& db = db_of(profile);
  auto state = relay_bootstrap::settle_bootstrap_under(context, db, std::move(embedded),
                                                       relay_bootstrap::bootstrap_file_path(),
                                                       base::unix_seconds(), network_hint);
  using Settled = relay_bootstrap::BootstrapState;
  if (std::holds_alternative<Settled::Refused>(state.value))
    std::fprintf(stderr, "[lan] bootstrap file: %s\n", state.summary().c_str());
  if (const auto* accepted = std::get_if<Settled::Accepted>(&state.value)) {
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
  return to_face_bootstrap(std::move(state));
}

FirstContact& core_first_contact() {
  static CoreFirstContact family;
  return family;
}

}  // namespace messenger_app::face
