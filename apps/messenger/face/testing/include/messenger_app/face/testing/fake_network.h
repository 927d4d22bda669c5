// A stand-in for the core's network: every operation appends its name to `calls`; the relay it
// answers for reaches only through the rungs named in `reaching` (by their labels, which are the
// core's own) and every relay answers an information request, the onion route is `route` and a
// payload forwarded along one reaches its first hop, the operator's records are what the test set,
// and set `refusal` and every operation that can fail fails with it, keeping nothing. The profile's
// own switches are the core's, in the profile's real store. Used by one thread at a time.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "messenger_app/face/core_session.h"
#include "messenger_app/face/network.h"

namespace messenger_app::face::testing {

class FakeNetwork : public Network {
 public:
  using OnionHops = std::vector<OnionHop>;

  std::vector<std::string> calls;
  std::optional<Error> refusal;
  bool vpn = false;
  std::vector<std::string> reaching;  // rung labels, "socks5" for the profile's own proxy
  std::optional<OnionHops> route;
  std::optional<SavedBinding> binding;
  std::optional<ServiceKey> service_key;
  StakePrepare preview;

  // The core's own gate: the tests hold the network with it as the program does.
  std::shared_ptr<NetworkActivity> make_network_activity() override {
    return core_session().network().make_network_activity();
  }
  bool vpn_configured() override {
    calls.push_back("vpn_configured");
    return vpn;
  }
  std::vector<TransportRung> transport_ladder(std::span<const std::string> bridges, bool vpn,
                                              bool ghost) override {
    return core_session().network().transport_ladder(bridges, vpn, ghost);
  }
  bool transport_reachable(std::string_view, const TransportConfig&) override {
    calls.push_back("transport_reachable");
    return std::ranges::find(reaching, "socks5") != reaching.end();
  }
  base::Result<void, Error> reach_relay(std::string_view, const TransportConfig&) override {
    return answer("reach_relay");
  }
  std::optional<TransportRung> first_reaching(std::span<const TransportRung> ladder,
                                              std::string_view, const std::optional<std::string>&,
                                              bool) override {
    calls.push_back("first_reaching");
    for (const auto& rung : ladder)
      if (std::ranges::find(reaching, rung.label) != reaching.end()) return rung;
    return std::nullopt;
  }
  std::optional<OnionHops> onion_route(std::span<const std::string>, const TransportConfig&,
                                       bool) override {
    calls.push_back("onion_route");
    return route;
  }
  // Sends nothing: the route's first hop took it.
  base::Result<std::string, Error> forward_onion(std::span<const OnionHop> route,
                                                 const TransportConfig&, base::ByteView) override {
    TRY(answer("forward_onion"));
    return route.empty() ? std::string() : route.front().base;
  }
  std::optional<SavedBinding> saved_binding(Profile&) override {
    calls.push_back("saved_binding");
    return binding;
  }
  base::Result<SavedBinding, Error> bind_relay_code(Profile&, std::string_view code) override {
    TRY(answer("bind_relay_code"));
    binding = SavedBinding{.relay_id = std::string(code), .endpoint = ""};
    return *binding;
  }
  std::optional<ServiceKey> saved_service_key(Profile&, std::string_view) override {
    calls.push_back("saved_service_key");
    return service_key;
  }
  base::Result<ServiceKey, Error> bind_service_address(Profile&, std::string_view address,
                                                       std::string_view) override {
    TRY(answer("bind_service_address"));
    service_key = ServiceKey{.address = std::string(address), .key_hash = ""};
    return *service_key;
  }
  RelayParams stake_terms(const NetworkParams& params) override {
    calls.push_back("stake_terms");
    return core_session().network().stake_terms(params);
  }
  std::string stake_note(const NetworkParams& params) override {
    calls.push_back("stake_note");
    return core_session().network().stake_note(params);
  }
  std::optional<std::pair<std::string, std::string>> network_synonym(
      std::string_view label) override {
    calls.push_back("network_synonym");
    return core_session().network().network_synonym(label);
  }
  bool network_accepted(std::string_view label) override {
    calls.push_back("network_accepted");
    return core_session().network().network_accepted(label);
  }
  std::optional<OnchainRelay> find_own_relay(const RelayList& list,
                                             std::string_view payout_address) override {
    calls.push_back("find_own_relay");
    return core_session().network().find_own_relay(list, payout_address);
  }
  base::Result<StakePrepare, Error> stake_preview(base::ByteView, std::string_view,
                                                  std::string_view, std::span<const std::string>,
                                                  const TransportConfig&) override {
    TRY(answer("stake_preview"));
    return preview;
  }
  bool cover_traffic(Profile& profile) override {
    return core_session().network().cover_traffic(profile);
  }
  base::Result<void, Error> set_cover_traffic(Profile& profile, bool on) override {
    return core_session().network().set_cover_traffic(profile, on);
  }
  std::optional<std::string> ice_settings(Profile& profile) override {
    return core_session().network().ice_settings(profile);
  }
  base::Result<void, Error> save_ice_settings(Profile& profile, std::string_view text) override {
    return core_session().network().save_ice_settings(profile, text);
  }
  base::Result<std::optional<NetworkSettings>, Error> network_settings(Profile& profile) override {
    return core_session().network().network_settings(profile);
  }
  std::optional<NetworkSettings> route_settings(Profile& profile) override {
    return core_session().network().route_settings(profile);
  }
  base::Result<void, Error> save_relay_settings(Profile& profile, std::string_view relay,
                                                const SettingsMerge& merge) override {
    return core_session().network().save_relay_settings(profile, relay, merge);
  }
  base::Result<void, Error> enrol_personal_relay(Profile& profile, std::string_view relay,
                                                 std::string_view token,
                                                 const SettingsMerge& merge) override {
    return core_session().network().enrol_personal_relay(profile, relay, token, merge);
  }

 private:
  base::Result<void, Error> answer(std::string_view operation) {
    calls.emplace_back(operation);
    if (refusal) return base::fail(*refusal);
    return base::ok();
  }
};

}  // namespace messenger_app::face::testing
