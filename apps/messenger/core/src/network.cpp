// The core's own network: each operation over the transports, the onion routes and the relay
// wizard, the wizard's errors in its own words; and the profile's own network switches, kept in
// its store under the keys below.
#include <utility>

#include "base/clock.h"
#include "base/utf8.h"
#include "gateway_records.h"
#include "json/codec.h"
#include "json/reader.h"
#include "messenger_app/core/families.h"
#include "messenger_app/delivery/contact_relay.h"
#include "messenger_app/delivery/personal_relay_invite.h"
#include "messenger_app/onion/onion_route.h"
#include "messenger_app/relay_bootstrap/self_host_relay.h"
#include "messenger_app/relay_wizard/relay_binding.h"
#include "messenger_app/relay_wizard/relay_status.h"
#include "messenger_app/relay_wizard/service_key.h"
#include "messenger_app/relay_wizard/stake_prepare.h"
#include "messenger_app/transports/transport_select.h"
#include "messenger_app/transports/vpn.h"
#include "messenger_gateway_client/chain_profiles.h"
#include "messenger_gateway_client/gateway_client.h"
#include "messenger_store/kv.h"
#include "messenger_store/store_error.h"
#include "relay_requests.h"

namespace messenger_app::face {
namespace {

// The cover traffic switch: "1" on, anything else off. The ICE settings of the profile's calls,
// as the text the desktop saved. (The relay and proxy settings are under kNetworkSettingsKey.)
constexpr std::string_view kCoverTrafficKey = "cover_traffic_on";
constexpr std::string_view kIceSettingsKey = "ice_config_v1";

Error network_refusal(std::string text) { return {NetworkError::Refused, std::move(text)}; }

Error network_store_error(const messenger_store::StoreError& error) {
  return {NetworkError::Store, messenger_store::display(error)};
}

base::Result<void, Error> network_write(Profile& profile, std::string_view key,
                                        std::string_view text) {
  auto written = messenger_store::put_blob(db_of(profile), key, base::as_bytes(text));
  if (!written) return base::fail(network_store_error(written.error()));
  return base::ok();
}

// The stored relay and proxy settings made anew by `merge` and the relay's own steps (`then`)
// taken in one transaction: all of it or none.
base::Result<void, Error> with_settings_merged(
    Profile& profile, const SettingsMerge& merge,
    const std::function<base::Result<void, Error>(messenger_store::EncryptedDb&)>& then) {
  messenger_store::EncryptedDb& db = db_of(profile);
  auto tx = db.immediate_tx();
  if (!tx) return base::fail(network_store_error(tx.error()));
  base::Result<std::optional<std::string>, Error> stored = std::optional<std::string>();
  if (auto read = messenger_store::read_blob(db, kNetworkSettingsKey); !read)
    stored = base::fail(network_store_error(read.error()));
  else if (*read)
    stored = std::optional<std::string>(base::as_text(**read));
  const std::string text = TRY(merge(stored));
  TRY(network_write(profile, kNetworkSettingsKey, text));
  TRY(then(db));
  if (auto committed = tx->commit(); !committed)
    return base::fail(network_store_error(committed.error()));
  return base::ok();
}

base::Result<void, Error> keep_self_host_relay(messenger_store::EncryptedDb& db,
                                               std::string_view relay) {
  if (auto set = relay_bootstrap::set_self_host_relay(db, relay); !set)
    return base::fail(Error{NetworkError::Store, std::move(set).error()});
  return base::ok();
}

// The relay and proxy settings as they are stored: one JSON object whose other members belong to
// whoever wrote them.
struct StoredNetworkSettings {
  static constexpr std::string_view kJsonName = "PersistedSettings";
  std::optional<std::string> relay_url;
  bool use_proxy = false;
  std::optional<std::string> socks5_url;
  bool proxy_required = false;

  template <class V>
  void fields(V& v) {
    v("relay_url", relay_url, wire_json::defaulted);
    v("use_proxy", use_proxy, wire_json::defaulted);
    v("socks5_url", socks5_url, wire_json::defaulted);
    v("proxy_required", proxy_required, wire_json::defaulted);
  }
};

// The record reader also takes an array of the fields in order, which no writer of the settings
// ever wrote: only an object is the settings.
base::Result<NetworkSettings, Error> parsed_network_settings(std::string_view text) {
  if (wire_json::Reader(text).peek() != wire_json::Token::Object)
    return base::fail(network_refusal("the network settings are not a JSON object"));
  auto read = wire_json::from_json<StoredNetworkSettings>(text);
  if (!read) return base::fail(network_refusal(wire_json::display(read.error())));
  return NetworkSettings{.relay_url = std::move(read->relay_url),
                         .use_proxy = read->use_proxy,
                         .socks5_url = std::move(read->socks5_url),
                         .proxy_required = read->proxy_required};
}

// The wizard's records as the face hands them out, field by field.
SavedBinding network_record(relay_wizard::SavedBinding binding) {
  return {.relay_id = std::move(binding.relay_id), .endpoint = std::move(binding.endpoint)};
}
OnchainRelay network_record(relay_wizard::OnchainRelay relay) {
  return {.relay_id = std::move(relay.relay_id),
          .status = std::move(relay.status),
          .payout_address = std::move(relay.payout_address),
          .stake_sat = relay.stake_sat,
          .stake_txid = std::move(relay.stake_txid),
          .stake_vout = relay.stake_vout,
          .register_height = relay.register_height,
          .deregister_height = relay.deregister_height,
          .unlock_height = relay.unlock_height,
          .income_epoch_sat = relay.income_epoch_sat,
          .income_epoch_index = relay.income_epoch_index};
}
RelayParams network_record(const relay_wizard::RelayParams& params) {
  return {.min_stake_sat = params.min_stake_sat, .unlock_delay = params.unlock_delay};
}
EpochWindow network_record(const relay_wizard::EpochWindow& epoch) {
  return {.next_height = epoch.next_height,
          .epoch_len = epoch.epoch_len,
          .boundary_height = epoch.boundary_height,
          .blocks_left = epoch.blocks_left,
          .margin = epoch.margin};
}
StakePrepare network_record(relay_wizard::StakePrepare prepared) {
  return {.min_stake_sat = prepared.min_stake_sat,
          .balance_sat = prepared.balance_sat,
          .enough = prepared.enough,
          .missing_sat = prepared.missing_sat,
          .fee_est_sat = prepared.fee_est_sat,
          .payout_address = std::move(prepared.payout_address),
          .unlock_delay = prepared.unlock_delay,
          .already_staked = prepared.already_staked,
          .epoch = network_record(prepared.epoch),
          .wait_for_boundary = prepared.wait_for_boundary,
          .warnings = std::move(prepared.warnings)};
}

ServiceKey service_key_of(relay_wizard::ServiceKeyTopUp top_up) {
  return {.address = std::move(top_up.address), .key_hash = std::move(top_up.key_hash)};
}

// A rung of the transport ladder across the face, field by field: its kind and bridge line, and
// the names the transport selection gives it.
namespace ladder = messenger_registration::transport_ladder;
TransportRung network_record(const ladder::Transport& rung) {
  TransportRung out{.label = std::string(transport_select::transport_label(rung))};
  if (const auto* bridge = std::get_if<ladder::Bridge>(&rung)) {
    out.kind = TransportRung::Kind::Bridge;
    out.bridge_line = bridge->line;
    out.obfs4 = ladder::is_obfs4(bridge->line);
  } else if (std::holds_alternative<ladder::Vpn>(rung)) {
    out.kind = TransportRung::Kind::Vpn;
  }
  return out;
}
ladder::Transport ladder_rung(const TransportRung& rung) {
  switch (rung.kind) {
    case TransportRung::Kind::Bridge:
      return ladder::Bridge{rung.bridge_line};
    case TransportRung::Kind::Vpn:
      return ladder::Vpn{};
    case TransportRung::Kind::Direct:
      break;
  }
  return ladder::Direct{};
}

class CoreNetwork final : public Network {
  using Transport = messenger_registration::transport_ladder::Transport;
  using OnionHops = std::vector<messenger_registration::onion::OnionHop>;

 public:
  std::shared_ptr<NetworkActivity> make_network_activity() override {
    return make_core_network_activity();
  }
  bool vpn_configured() override { return vpn::vpn_configured(); }
  std::vector<TransportRung> transport_ladder(std::span<const std::string> bridges, bool vpn,
                                              bool ghost) override {
    std::vector<TransportRung> rungs;
    for (const Transport& rung : ladder::ladder(
             {.bridges = {bridges.begin(), bridges.end()}, .vpn_configured = vpn, .ghost = ghost}))
      rungs.push_back(network_record(rung));
    return rungs;
  }
  bool transport_reachable(std::string_view base, const TransportConfig& transport) override {
    return transport_select::transport_reachable(base, core_transport(transport));
  }
  std::optional<TransportRung> first_reaching(std::span<const TransportRung> rungs,
                                              std::string_view base,
                                              const std::optional<std::string>& bridge_socks,
                                              bool ghost) override {
    std::vector<Transport> tried;
    for (const TransportRung& rung : rungs) tried.push_back(ladder_rung(rung));
    auto chosen = transport_select::select_transport_with(tried, [&](const Transport& rung) {
      auto config = transport_select::transport_config_for(rung, bridge_socks, ghost);
      return config && transport_select::transport_reachable(base, *config);
    });
    if (!chosen) return std::nullopt;
    return network_record(*chosen);
  }

  base::Result<void, Error> reach_relay(std::string_view base,
                                        const TransportConfig& transport) override {
    auto answered = asked(
        base, core_transport(transport),
        [](const messenger_relay_client::RelayClient& client) { return client.relay_info(); });
    if (!answered) return base::fail(std::move(answered).error());
    return base::ok();
  }

  std::optional<std::vector<OnionHop>> onion_route(std::span<const std::string> bases,
                                                   const TransportConfig& transport,
                                                   bool allow_onion) override {
    auto route = messaging::build_onion_route(bases, core_transport(transport), allow_onion);
    if (!route) return std::nullopt;
    std::vector<OnionHop> hops;
    for (auto& hop : *route)
      hops.push_back({.base = std::move(hop.base), .onion_pubkey = hop.onion_pubkey});
    return hops;
  }
  base::Result<std::string, Error> forward_onion(std::span<const OnionHop> route,
                                                 const TransportConfig& transport,
                                                 base::ByteView payload) override {
    OnionHops hops;
    for (const OnionHop& hop : route)
      hops.push_back({.base = hop.base, .onion_pubkey = hop.onion_pubkey});
    auto wrapped = messenger_registration::onion::wrap(hops, payload);
    if (!wrapped) return base::fail(Error{.kind = NetworkError::OnionUnsealable, .detail = ""});
    std::string first = base::valid_utf8(wrapped->first_base) ? wrapped->first_base : "";
    TRY(asked(first, core_transport(transport),
              [&](const messenger_relay_client::RelayClient& client) {
                return client.forward_onion({std::move(wrapped->packet), uint8_t(hops.size())});
              }));
    return first;
  }

  std::optional<SavedBinding> saved_binding(Profile& profile) override {
    auto saved = relay_wizard::saved_binding(db_of(profile));
    if (!saved) return std::nullopt;
    return network_record(std::move(*saved));
  }
  base::Result<SavedBinding, Error> bind_relay_code(Profile& profile,
                                                    std::string_view code) override {
    auto bound = relay_wizard::bind_relay_code(db_of(profile), code);
    if (!bound) return base::fail(network_refusal(display(bound.error())));
    return network_record(std::move(bound).value());
  }
  std::optional<ServiceKey> saved_service_key(Profile& profile,
                                              std::string_view network_label) override {
    auto saved = relay_wizard::saved_service_key(db_of(profile), network_label);
    if (!saved) return std::nullopt;
    return service_key_of(std::move(*saved));
  }
  base::Result<ServiceKey, Error> bind_service_address(Profile& profile, std::string_view address,
                                                       std::string_view network_label) override {
    auto bound = relay_wizard::bind_service_address(db_of(profile), address, network_label);
    if (!bound) return base::fail(network_refusal(std::move(bound.error())));
    return service_key_of(std::move(*bound));
  }
  RelayParams stake_terms(const NetworkParams& params) override {
    return network_record(relay_wizard::RelayParams::from_network_params(
        network_params_as<messenger_gateway_client::NetworkParams>(params)));
  }
  std::string stake_note(const NetworkParams& params) override {
    return relay_wizard::relay_stake_note(
        network_params_as<messenger_gateway_client::NetworkParams>(params));
  }
  std::optional<std::pair<std::string, std::string>> network_synonym(
      std::string_view label) override {
    return messenger_gateway_client::network_label::canon_and_synonym(label);
  }
  bool network_accepted(std::string_view label) override {
    return messenger_gateway_client::build_accepts_network(label);
  }
  std::optional<OnchainRelay> find_own_relay(const RelayList& list,
                                             std::string_view payout_address) override {
    auto found = relay_wizard::find_my_relay(
        relay_list_as<messenger_gateway_client::RelayList>(list), payout_address);
    if (!found) return std::nullopt;
    return network_record(std::move(*found));
  }
  base::Result<StakePrepare, Error> stake_preview(base::ByteView seed,
                                                  std::string_view payout_address,
                                                  std::string_view network_label,
                                                  std::span<const std::string> gateways,
                                                  const TransportConfig& transport) override {
    auto prepared = relay_wizard::relay_stake_prepare_failover(seed, payout_address, network_label,
                                                               gateways, core_transport(transport));
    if (!prepared) return base::fail(network_refusal(display(prepared.error())));
    return network_record(std::move(prepared).value());
  }

  bool cover_traffic(Profile& profile) override {
    auto stored = messenger_store::get_blob(db_of(profile), kCoverTrafficKey);
    return stored && base::as_text(*stored) == "1";
  }
  base::Result<void, Error> set_cover_traffic(Profile& profile, bool on) override {
    return network_write(profile, kCoverTrafficKey, on ? "1" : "0");
  }
  std::optional<std::string> ice_settings(Profile& profile) override {
    auto stored = messenger_store::read_blob(db_of(profile), kIceSettingsKey);
    if (!stored || !*stored) return std::nullopt;
    return std::string(base::as_text(**stored));
  }
  base::Result<void, Error> save_ice_settings(Profile& profile, std::string_view text) override {
    return network_write(profile, kIceSettingsKey, text);
  }
  base::Result<std::optional<NetworkSettings>, Error> network_settings(Profile& profile) override {
    auto stored = messenger_store::read_blob(db_of(profile), kNetworkSettingsKey);
    if (!stored) return base::fail(network_store_error(stored.error()));
    if (!*stored) return std::optional<NetworkSettings>();
    return std::optional<NetworkSettings>(TRY(parsed_network_settings(base::as_text(**stored))));
  }
  std::optional<NetworkSettings> route_settings(Profile& profile) override {
    auto stored = network_settings(profile);
    if (!stored) return NetworkSettings{.use_proxy = true, .proxy_required = true};
    return std::move(stored).value();
  }
  base::Result<void, Error> save_relay_settings(Profile& profile, std::string_view relay,
                                                const SettingsMerge& merge) override {
    return with_settings_merged(profile, merge, [&](messenger_store::EncryptedDb& db) {
      if (auto previous = relay_bootstrap::self_host_relay(db))
        messaging::note_own_relay_move(db, *previous, relay, int64_t(base::unix_seconds()));
      return keep_self_host_relay(db, relay);
    });
  }
  base::Result<void, Error> enrol_personal_relay(Profile& profile, std::string_view relay,
                                                 std::string_view token,
                                                 const SettingsMerge& merge) override {
    return with_settings_merged(
        profile, merge, [&](messenger_store::EncryptedDb& db) -> base::Result<void, Error> {
          if (auto enrolled = messaging::record_personal_relay_invite(db, relay, token); !enrolled)
            return base::fail(Error{NetworkError::Store, messaging::debug(enrolled.error())});
          return keep_self_host_relay(db, relay);
        });
  }
};

}  // namespace

Network& core_network() {
  static CoreNetwork family;
  return family;
}

}  // namespace messenger_app::face
