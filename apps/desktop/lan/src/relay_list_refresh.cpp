#include "app_lib/lan/relay_list_refresh.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <set>
#include <vector>

#include "app_lib/lan/bootstrap_file.h"
#include "app_lib/lan/ca_choice.h"
#include "app_lib/lan/chain_first_contact.h"
#include "app_lib/lan/source_clients.h"
#include "app_lib/outbound_http/profile_transport.h"
#include "base/utf8.h"
#include "core_crypto/random.h"
#include "http/capped_body.h"
#include "messenger_app/face/session.h"
#include "messenger_registration/relay_list_cap.h"
#include "messenger_registration/relay_list_tag.h"

namespace app_lib::lan {
namespace {

namespace face = messenger_app::face;
namespace relays = messenger_registration::relays;

// Sources on servers other than the registry's that must answer before a refresh stops asking;
// one more when no registry is configured.
constexpr size_t kConfirmingSources = 3;

// Where the relay list is asked for, and what the bootstrap file adds once a source is known.
struct Sources {
  std::vector<std::string> bases;  // in order, each text once
  size_t listed = 0;               // the relays of the held list among them
  std::vector<BasePin> pins;       // the pinned anchors
  face::GatewayTargets gateways;   // the file's, for the handshake after adoption

  void add(std::string base) {
    if (std::ranges::find(bases, base) == bases.end()) bases.push_back(std::move(base));
  }
};

Sources sources_of(face::Session& session, messenger_app::face::Profile& db,
                   const LanConfig& record, const TavrinBootstrapV1* document, int64_t now) {
  Sources out;
  if (std::string registry = face::base_key(record.registry_url); !registry.empty())
    out.add(std::move(registry));
  for (auto& entry : session.first_contact().entry_points(db, now)) {
    out.add(std::move(entry));
    ++out.listed;
  }
  if (!document || out.bases.empty()) return out;

  face::GatewayTargets anchors = face::anchor_targets_from_file(*document);
  for (const auto& dropped : anchors.refused) {
    std::fprintf(stderr, "[lan] bootstrap anchor %s dropped: %s\n", dropped.base.c_str(),
                 dropped.reason.c_str());
  }
  for (auto& anchor : anchors.targets) {
    if (anchor.pin) out.pins.push_back({anchor.url, *anchor.pin});
    out.add(std::move(anchor.url));
  }
  out.gateways = face::gateway_targets_from_file(*document);
  return out;
}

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
// none is held), unreadable or empty. Besides a
// 304 to a tagged request the status is not looked at: the body is judged.
SourceAnswer fetch_relay_list(face::Session& session, const http::Client& shared,
                              const Sources& sources, const std::string& base,
                              const TransportConfig& transport,
                              const std::optional<std::string>& held_tag, RefreshTraffic& traffic,
                              std::stop_token stop) {
  auto client = source_client(session.first_contact(), shared, sources.pins, base, transport);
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
  auto body = read_capped_body(std::move(response).value(), cap);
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
std::vector<std::string> asking_order(const Sources& sources, bool has_registry) {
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
class Asking {
 public:
  Asking(face::Session& session, messenger_app::face::Profile& db, std::string_view network,
         int64_t now, std::optional<std::string> registry)
      : tally_(session.first_contact().relay_list_tally(db, network, now)),
        registry_(std::move(registry)),
        registry_server_(registry_ ? authority_of(*registry_) : std::string()) {}

  face::RelayListTally& tally() { return tally_; }
  const std::optional<base::Bytes>& first_body() const { return first_body_; }

  void take(const std::string& base, SourceAnswer answer) {
    std::optional<face::RelayListTally::Digest> digest = offer(std::move(answer));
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
  std::optional<face::RelayListTally::Digest> offer(SourceAnswer answer) {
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
  size_t servers_giving(const face::RelayListTally::Digest* copy) const {
    std::set<std::string> servers;
    for (const auto& [server, digest] : gave_) {
      if ((!copy || digest == *copy) && server != registry_server_) servers.insert(server);
    }
    return servers.size();
  }

  face::RelayListTally tally_;
  std::optional<std::string> registry_;
  std::string registry_server_;
  std::optional<base::Bytes> first_body_;  // for the coordinator's verdict when none verifies
  std::optional<face::RelayListTally::Digest> registry_gave_;
  bool registry_asked_again_ = false;
  std::optional<face::RelayListTally::Digest> registry_gave_again_;
  std::vector<std::pair<std::string, face::RelayListTally::Digest>> gave_;  // server, copy
};

SyncOutcome unreachable(face::Session& session, messenger_app::face::Profile& db, int64_t now) {
  session.relays().record_registry_unreachable(db);
  session.relays().note_list_synced(db, now);
  return SyncOutcome::RegistryUnreachable;
}

}  // namespace

std::optional<SyncOutcome> refresh_relay_list(face::Session& session,
                                              messenger_app::face::Profile& db,
                                              const LanConfig& record, std::stop_token stop) {
  return refresh_relay_list_with(session, settle_bootstrap_file(session, db, record), db, record,
                                 std::move(stop));
}

std::optional<SyncOutcome> refresh_relay_list_with(face::Session& session, BootstrapState state,
                                                   messenger_app::face::Profile& db,
                                                   const LanConfig& record, std::stop_token stop,
                                                   const WalkChecks& checks,
                                                   RefreshTraffic* traffic) {
  apply_ca(record);
  if (outbound_http::ghost_profile(session, db)) return SyncOutcome::RegistryUnreachable;
  const TransportConfig transport = outbound_http::profile_transport(session, db);
  const face::RelaySettings settings = settings_over(session, db, record, transport);
  const auto at = int64_t(now());

  auto* accepted = std::get_if<BootstrapState::Accepted>(&state.value);
  if (!accepted) session.relays().clear_bootstrap_anchor_swarm(db);
  const Sources sources =
      sources_of(session, db, record, accepted ? &accepted->document : nullptr, at);

  if (sources.bases.empty()) {
    if (session.relays().pinned_root(db) || !accepted) return SyncOutcome::NotConfigured;
    return rootless_entry(session, db, accepted->document, at, checks, stop);
  }

  auto shared = registry_http_client(record, transport);
  if (!shared) return unreachable(session, db, at);
  std::optional<std::string> registry = face::base_key(record.registry_url);
  if (registry->empty()) registry.reset();
  RefreshTraffic counted;
  Asking asking(session, db, settings.network, at, registry);
  std::optional<std::string> held_tag;
  if (const auto& held = asking.tally().held()) held_tag = relays::relay_list_tag(*held);
  for (const auto& base : asking_order(sources, registry.has_value())) {
    if (stop.stop_requested()) break;
    asking.take(base, fetch_relay_list(session, *shared, sources, base, transport, held_tag,
                                       counted, stop));
    if (asking.wants_registry_again() && !stop.stop_requested()) {
      asking.take_registry_again(fetch_relay_list(session, *shared, sources, *registry, transport,
                                                  held_tag, counted, stop));
    }
    if (asking.settled()) break;
  }
  if (traffic) *traffic = counted;
  if (stop.stop_requested()) return std::nullopt;
  if (!asking.first_body()) return unreachable(session, db, at);

  if (asking.tally().adopt().adopted()) {
    session.relays().note_list_synced(db, at);
    const std::vector<face::SourceRefusal> dropped = source_refusals(sources.gateways.refused);
    handshake_after_adoption(session, db,
                             {.record = record,
                              .network = settings.network,
                              .sources = sources.bases,
                              .pins = sources.pins,
                              .gateways = sources.gateways.targets,
                              .dropped = dropped},
                             stop);
    if (stop.stop_requested()) return std::nullopt;
    return session.relays().last_sync(db);
  }
  const SyncOutcome ingested =
      session.relays().ingest_relay_list(db, *asking.first_body(), settings, at);
  session.relays().note_list_synced(db, at);
  return ingested;
}

}  // namespace app_lib::lan
