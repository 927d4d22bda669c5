// A stand-in for registration and TavID: each operation records its name in `calls`; the
// gateways live in `gateway` and `active` rather than in the store (a save named in `refusals`
// refuses as the store's failure with the words given there), the gateway reads and lookups are
// unavailable, the prices and the pure rules over a TavID name are the core's, a kept card's
// mailbox is noted in `kept_cards`, a simulated registration is counted in `simulated`, and the
// jobs posted to a worker record their name alone. Used by one thread at a time.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "messenger_app/face/core_session.h"
#include "messenger_app/face/registration.h"
#include "messenger_app/registration/gateway_failover.h"

namespace messenger_app::face::testing {

// Lets code that registers names and talks to gateways run in a test with no gateway to answer it.
// The saves replace `gateway`, from which the target list and the active status are then worked
// out. The failover walks and the single lookups fail, with a text built from the gateways they
// were given, so the caller's error path runs. Only operations that go through answer() consult
// `refusals`; naming another one there has no effect. Posted jobs end once noted, so nothing comes
// back through the worker.
class FakeRegistration : public Registration {
 public:
  std::vector<std::string> calls;
  // The saves that refuse, by name, with what they refuse with.
  std::map<std::string, std::string> refusals;
  // Read afresh by gateway_targets and active_gateway_status, so a change in the middle of a test
  // shows at once. A save does not touch `active`, which may then match neither address and be
  // reported as other.
  GatewayConfig gateway;
  std::string active;                   // the base noted last
  std::vector<bool> simulated;          // the layers marked registered, private ones true
  std::vector<std::string> kept_cards;  // the mailboxes of the cards kept
  // The layers' registrations by layer (private true; absent: unreadable) and the compartment
  // the profile was sealed with.
  std::map<bool, LayerRegistration> layers{{false, LayerRegistration::LocalOnly},
                                           {true, LayerRegistration::LocalOnly}};
  // Set by the test alone. compartment_of_kind does not consult it, so the two can be made to
  // disagree.
  Compartment sealed = Compartment::Open;

  TierPrices offline_prices() override {
    calls.push_back("offline_prices");
    return core_session().registration().offline_prices();
  }
  uint64_t capped_price_atoms(PriceTier tier, std::optional<uint64_t> live_atoms,
                              uint64_t fallback_coins) override {
    calls.push_back("capped_price_atoms");
    // The cap is the core's, so a test sees real price arithmetic; nothing in this object feeds
    // into it.
    return core_session().registration().capped_price_atoms(tier, live_atoms, fallback_coins);
  }
  base::Result<void, Error> check_tavid_name(std::string_view name) override {
    calls.push_back("check_tavid_name");
    return core_session().registration().check_tavid_name(name);
  }
  GatewayConfig load_gateway(Profile&) override {
    calls.push_back("load_gateway");
    return gateway;
  }
  base::Result<void, Error> save_gateway(Profile&, const GatewayConfig& config) override {
    // TRY leaves the method on a refusal, before the assignment, so the earlier gateway stays in
    // force.
    TRY(answer("save_gateway"));
    gateway = config;
    return base::ok();
  }
  base::Result<void, Error> save_gateway_by_human(Profile&, const GatewayConfig& config) override {
    // Looked up under its own name: an entry for save_gateway does not refuse this save, nor the
    // other way round, so a test can fail one and let the other through.
    TRY(answer("save_gateway_by_human"));
    gateway = config;
    return base::ok();
  }
  std::vector<std::string> gateway_targets(Profile&) override {
    calls.push_back("gateway_targets");
    // Only the two addresses are carried into the registration layer's own type; its rule decides
    // which of them become targets.
    return registration::gateway_targets(
        registration::GatewayConfig{.url = gateway.url, .backup_url = gateway.backup_url});
  }
  void note_active_gateway(Profile&, std::string_view base) override {
    calls.push_back("note_active_gateway");
    // Accepts a base that is not one of the addresses in `gateway`; an empty one brings the status
    // back to none.
    active = std::string(base);
  }
  std::pair<std::string, std::string> active_gateway_status(Profile&) override {
    calls.push_back("active_gateway_status");
    // Has to come first: an address that is not set is empty too, so with nothing noted the
    // comparisons below could match it and answer primary or backup.
    if (active.empty()) return {"none", ""};
    // Compared as exact text and before the backup. When both addresses are the same the answer is
    // primary, and a base that differs by one trailing slash is other.
    if (active == gateway.url) return {"primary", active};
    if (active == gateway.backup_url) return {"backup", active};
    return {"other", active};
  }

  base::Result<std::pair<NetworkParams, std::string>, Error> network_params_failover(
      std::span<const std::string> targets, const TransportConfig&, std::stop_token) override {
    calls.push_back("network_params_failover");
    // Fails at once whatever the transport or the stop token says, so a test of cancellation gets
    // this error as well.
    return base::fail(unavailable(targets));
  }
  base::Result<std::pair<RelayList, std::string>, Error> network_relays_failover(
      std::span<const std::string> targets, const TransportConfig&, std::stop_token) override {
    calls.push_back("network_relays_failover");
    return base::fail(unavailable(targets));
  }
  base::Result<TavidNameQuote, Error> tavid_name_price_failover(
      std::span<const std::string> targets, const TransportConfig&, int64_t,
      std::stop_token) override {
    calls.push_back("tavid_name_price_failover");
    return base::fail(unavailable(targets));
  }

  void resume_registration_confirms(Profile&, Worker&, const std::optional<OnionProxy>&) override {
    calls.push_back("resume_registration_confirms");
  }
  // The arguments are not kept: a test can check that the job was asked for and in what order, but
  // not what it carried.
  void registration_register(Profile&, Worker&, const std::optional<OnionProxy>&, std::string,
                             std::string, bool, bool) override {
    calls.push_back("registration_register");
  }
  void registration_confirm_again(Profile&, Worker&, const std::optional<OnionProxy>&, bool, bool,
                                  std::vector<std::string>, std::string, std::string) override {
    calls.push_back("registration_confirm_again");
  }
  void registration_resolve(Profile&, Worker&, const std::optional<OnionProxy>&, std::string, bool,
                            std::string) override {
    calls.push_back("registration_resolve");
  }
  void registration_history(Profile&, Worker&, const std::optional<OnionProxy>&, std::string,
                            std::string) override {
    calls.push_back("registration_history");
  }

  base::Result<RegistrationCard, Error> fetch_registration_card(std::string_view gateway_base,
                                                                const DocumentRelays&,
                                                                std::string_view,
                                                                const TransportConfig&, bool,
                                                                std::stop_token) override {
    calls.push_back("fetch_registration_card");
    // The base asked is put in the text, so a gateway given as gw fails with "gw: unavailable" and
    // a test can tell which one was tried.
    return base::fail(
        Error{RegistrationError::CardUnfound, std::string(gateway_base) + ": unavailable"});
  }
  base::Result<TavidResolution, Error> resolve_tavid_name(std::string_view gateway_base,
                                                          const DocumentRelays&,
                                                          const TransportConfig&, std::string_view,
                                                          std::string_view,
                                                          const std::array<uint8_t, 20>&,
                                                          std::stop_token) override {
    calls.push_back("resolve_tavid_name");
    return base::fail(
        Error{RegistrationError::NameUnresolved, std::string(gateway_base) + ": unavailable"});
  }
  void keep_discovered_card(Profile&, const RegistrationCard& card) override {
    calls.push_back("keep_discovered_card");
    // One entry for each call, in order and with duplicates, so a card kept twice shows twice.
    kept_cards.push_back(card.mailbox);
  }
  base::Result<TavidNameAnswer, TavidLookupFault> ask_tavid_name_index(std::string_view gateway,
                                                                       std::string_view,
                                                                       const TransportConfig&,
                                                                       std::stop_token) override {
    calls.push_back("ask_tavid_name_index");
    std::string text = std::string(gateway) + ": unavailable";
    // The same text fills both fields, so a caller shows the same words whichever of them it uses.
    return base::fail(
        TavidLookupFault{.kind = TavidLookupFault::Kind::Unreachable, .text = text, .words = text});
  }
  // The pure rules are the core's own.
  base::Result<std::array<uint8_t, 20>, Error> tavid_owner_from_reveal(
      std::string_view name, base::ByteView script) override {
    calls.push_back("tavid_owner_from_reveal");
    return core_session().registration().tavid_owner_from_reveal(name, script);
  }
  base::Result<std::string, Error> tavid_owner_address(const std::array<uint8_t, 20>& key_hash,
                                                       std::string_view network_label) override {
    calls.push_back("tavid_owner_address");
    return core_session().registration().tavid_owner_address(key_hash, network_label);
  }

  std::optional<LayerRegistration> layer_registration(Profile&, bool private_layer) override {
    calls.push_back("layer_registration");
    // Uses find because operator[] would insert a default registration for a layer the test has
    // erased, turning an unreadable layer into one with an answer.
    auto found = layers.find(private_layer);
    if (found == layers.end()) return std::nullopt;
    return found->second;
  }
  Compartment sealed_compartment(Profile&) override {
    calls.push_back("sealed_compartment");
    return sealed;
  }
  Compartment compartment_of_kind(std::string_view account_kind) override {
    calls.push_back("compartment_of_kind");
    return core_session().registration().compartment_of_kind(account_kind);
  }
  base::Result<void, Error> simulate_registered(Profile&, bool private_layer) override {
    TRY(answer("simulate_registered"));
    // Reached only when not refused. `layers` is left alone, so layer_registration goes on
    // answering what the test set.
    simulated.push_back(private_layer);
    return base::ok();
  }

 private:
  // What the walk over `targets` answers when none of them answers.
  static Error unavailable(std::span<const std::string> targets) {
    // Must come before targets.back() below, which is undefined on an empty span.
    if (targets.empty()) return {RegistrationError::NoGateway, ""};
    // Worded as if the targets had been walked in order and the last had failed too: for a and b
    // the count is 2 and the detail is "b: unavailable".
    return {
        RegistrationError::ChainUnanswered,
        registration::every_gateway_unavailable(targets.size(), targets.back() + ": unavailable")};
  }
  // The name is recorded whether or not the operation is then refused, so `calls` counts attempts,
  // not successes.
  base::Result<void, Error> answer(std::string name) {
    calls.push_back(name);
    // The match is on the whole name and the entry stays in the map, so the refusal repeats until
    // the test erases it.
    if (auto refused = refusals.find(name); refused != refusals.end())
      return base::fail(Error{RegistrationError::Store, refused->second});
    return base::ok();
  }
};

}  // namespace messenger_app::face::testing
