// The core's own registration and TavID (what a registration costs and the rules of a TavID
// name, the profile's chain gateways and the chain reads that ask them, the lookups of another
// account's registration and of a TavID name, the developer's simulated registration): each
// operation is the core's function of the same name; the jobs posted to a running worker go to
// the core's worker behind the handle.
#include "messenger_store/registration.h"

#include <algorithm>

#include "base/overloaded.h"
#include "gateway_records.h"
#include "messenger_app/core/families.h"
#include "messenger_app/first_contact/gateway_pins.h"
#include "messenger_app/registration/account_devices.h"
#include "messenger_app/registration/gateway_config.h"
#include "messenger_app/registration/gateway_failover.h"
#include "messenger_app/registration/layer_preparation.h"
#include "messenger_app/registration/registration_card.h"
#include "messenger_app/registration/registration_text.h"
#include "messenger_app/registration/tavid_lookup.h"
#include "messenger_onchain_pay/tavid_name/name_rules.h"
#include "messenger_registration/price.h"
#include "messenger_registration/registration.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/kv.h"
#include "messenger_vault/seed.h"

namespace messenger_app::face {

// The face's words are the core's own.
static_assert(kNoGatewayConfigured == registration::kNoGatewayConfigured);
// Compared at build time, so a changed wording on one side stops the build instead of letting face
// and core drift apart; registration_failure recognises refusals by these very words.
static_assert(kNoRegistrationForWallet == registration::kNoRegistrationForWallet);
static_assert(kNoActiveRegistrationForWallet == registration::kNoActiveRegistrationForWallet);
// One type under two names, which is why relays pass unconverted into fetch_registration_card and
// resolve_tavid_name.
static_assert(std::is_same_v<DocumentRelays, registration::DocumentRelays>);
// gateway_config_as casts the trust by its number. Were the values ordered differently on the two
// sides, Official could be loaded or saved as Unknown without an error, so their equality is fixed
// here.
static_assert(uint8_t(GatewayTrust::SelfHosted) ==
                  uint8_t(registration::GatewayTrust::SelfHosted) &&
              uint8_t(GatewayTrust::Official) == uint8_t(registration::GatewayTrust::Official) &&
              uint8_t(GatewayTrust::Unknown) == uint8_t(registration::GatewayTrust::Unknown));

namespace {

namespace gw = messenger_gateway_client;
using messenger_store::EncryptedDb;

// The gateway setting between the face's record and the registration's, which hold the same
// fields and trust values.
template <class To, class From>
To gateway_config_as(From config) {
  // `config` is taken by value so that its strings can be moved out: load_gateway hands over a
  // temporary, while the two saves pass a const reference and have a copy emptied instead. The
  // target's own member type picks the trust enum for either direction.
  return {.url = std::move(config.url),
          .backup_url = std::move(config.backup_url),
          .trust = decltype(To::trust)(config.trust),
          .network = std::move(config.network)};
}

TavidNamePrice to_face_name_price(const gw::tavid_ladder::TavidNamePrice& price) {
  return {.name_length = price.name_length,
          .tier_position = price.tier_position,
          .price_sat = price.price_sat,
          .tier_price_sat = price.tier_price_sat,
          .length_multiplier = price.length_multiplier,
          .demand_multiplier_bp = price.demand_multiplier_bp,
          .miner_share_sat = price.miner_share_sat,
          .relay_pool_share_sat = price.relay_pool_share_sat,
          .renewal_price_sat = price.renewal_price_sat,
          .era_base_sat = price.era_base_sat,
          .price_height = price.price_height,
          .current_height = price.current_height,
          .term_blocks = price.term_blocks};
}

TavidLookupFault to_face_tavid_fault(registration::TavidLookupFault fault) {
  // Worded before `text` is moved out below, since a fault whose text has been moved away could
  // lose part of its words.
  std::string words = registration::display(fault);
  return {.kind = TavidLookupFault::Kind(fault.kind),
          .text = std::move(fault.text),
          .words = std::move(words)};
}

TavidNameAnswer to_face_tavid_answer(registration::TavidNameAnswer answer) {
  // A free name has no hit, so the height is the whole answer and `hit` stays empty.
  if (auto* free = std::get_if<registration::tavid_answers::Free>(&answer))
    return {.indexed_height = free->indexed_height};
  registration::TavidNameHit& hit = std::get<registration::tavid_answers::Taken>(answer).hit;
  const int64_t indexed_height = hit.indexed_height;
  return {.hit = TavidNameHit{.name = std::move(hit.name),
                              .txid = std::move(hit.txid),
                              .block_hash = std::move(hit.block_hash),
                              .reveal_script_hex = std::move(hit.reveal_script_hex),
                              .height = hit.height,
                              .later_claims = hit.later_claims,
                              .indexed_height = hit.indexed_height,
                              .vout = hit.vout,
                              .owner_key_hash = hit.owner_key_hash},
          .indexed_height = indexed_height};
}

base::Failure<TavidLookupFault> tavid_unreachable(std::string text) {
  return base::fail(
      to_face_tavid_fault({registration::TavidLookupFault::Kind::Unreachable, std::move(text)}));
}

// A registration step's failure: the refusals the page words itself by their kind, the rest in
// the core's words under the kind of the step.
Error registration_failure(RegistrationError kind, std::string words) {
  // The core reports a step's failure as text, so the whole text is matched to find the refusals
  // with a kind of their own. They override the caller's kind and carry no text: a chain read that
  // fails for want of a gateway comes out as NoGateway with "", not as ChainUnanswered.
  if (words == registration::kNoGatewayConfigured) return {RegistrationError::NoGateway, ""};
  if (words == registration::kNoRegistrationForWallet)
    return {RegistrationError::NoRegistrationForWallet, ""};
  if (words == registration::kNoActiveRegistrationForWallet)
    return {RegistrationError::NoActiveRegistrationForWallet, ""};
  return {kind, std::move(words)};
}
template <class T>
base::Result<T, Error> registration_step(base::Result<T, std::string> done,
                                         RegistrationError kind) {
  return with_face_error(std::move(done),
                         [kind](std::string words) { return registration_failure(kind, words); });
}

RegistrationCard to_face_card(registration::RegistrationCard card) {
  return {.mailbox = std::move(card.mailbox),
          .identity_pubkey_hex = std::move(card.identity_pubkey_hex),
          .messaging_identity = std::move(card.messaging_identity),
          .commitment_hex = std::move(card.commitment_hex),
          .height = card.height,
          .is_private = card.is_private};
}
TavidResolution to_face_resolution(registration::TavidResolution found) {
  return {.name = std::move(found.name),
          .owner_address = std::move(found.owner_address),
          .card = to_face_card(std::move(found.card)),
          .owner_key_hash = found.owner_key_hash};
}

LayerRegistration to_face_layer(const messenger_registration::RegistrationStatus& status) {
  using Status = messenger_registration::RegistrationStatus;
  // The visit needs a lambda that fits each alternative, so a status added to the variant stops
  // the build here until it has a layer state. Whatever a status carries besides its kind is
  // dropped.
  return std::visit(
      base::Overloaded{
          [](const Status::LocalOnly&) { return LayerRegistration::LocalOnly; },
          [](const Status::PendingPayment&) { return LayerRegistration::PendingPayment; },
          [](const Status::PendingChainConfirm&) { return LayerRegistration::PendingChainConfirm; },
          [](const Status::Registered&) { return LayerRegistration::Registered; },
          [](const Status::Failed&) { return LayerRegistration::Failed; },
          [](const Status::Tombstoned&) { return LayerRegistration::Tombstoned; },
      },
      status.value);
}

// Has no fields: settings live in the profile's database, and the transport, targets and stop
// token come with the call. The direct gateway reads return their answer to the caller, while the
// methods that take a Worker hand it a job and return nothing.
class CoreRegistration final : public Registration {
 public:
  TierPrices offline_prices() override {
    namespace price = messenger_registration::price;
    // No gateway is asked: the schedule is a built-in placeholder, so prices can be had before
    // anything has been fetched.
    const auto schedule = price::PriceSchedule::placeholder("tavrin");
    auto at_zero = [&](PriceTier tier) {
      // The tier's number is the index into both the cap table and the schedule, so the order of
      // PriceTier has to be the order of the tiers there.
      const auto index = size_t(tier);
      // Whole coins, to match the schedule's prices; the integer division drops a fraction, so a
      // cap worth 2.5 coins counts as 2.
      const uint64_t cap = price::kTierCapAtoms[index] / messenger_registration::kAtomsPerCoin;
      // The cap serves twice, as the price when the schedule has none and as the ceiling
      // otherwise. With a cap of 10, a price of 7 stays 7, while 12 and a missing price both give
      // 10.
      return std::min(schedule.price_at(index, 0).value_or(cap), cap);
    };
    return {.open = at_zero(PriceTier::Open),
            .findability = at_zero(PriceTier::Findability),
            .ghost = at_zero(PriceTier::Ghost)};
  }
  uint64_t capped_price_atoms(PriceTier tier, std::optional<uint64_t> live_atoms,
                              uint64_t fallback_coins) override {
    // Mind the units: the live price is in atoms, the fallback in whole coins, and the result in
    // atoms.
    auto atoms = messenger_registration::price::effective_reg_price_atoms(size_t(tier), live_atoms,
                                                                          fallback_coins);
    // A refused price is answered with the cap that the error carries, so the caller gets an
    // amount in either case and is not told that the cap was used.
    return atoms ? *atoms : atoms.error().cap_atoms;
  }
  base::Result<void, Error> check_tavid_name(std::string_view name) override {
    namespace tavid_name = messenger_onchain_pay::tavid_name;
    if (auto valid = tavid_name::validate_name_for_registration(name); !valid)
      return base::fail(Error{RegistrationError::Refused, tavid_name::display(valid.error())});
    return base::ok();
  }

  GatewayConfig load_gateway(Profile& profile) override {
    return gateway_config_as<GatewayConfig>(registration::load_gateway(db_of(profile)));
  }
  base::Result<void, Error> save_gateway(Profile& profile, const GatewayConfig& config) override {
    return registration_step(
        registration::save_gateway(db_of(profile),
                                   gateway_config_as<registration::GatewayConfig>(config)),
        RegistrationError::Store);
  }
  base::Result<void, Error> save_gateway_by_human(Profile& profile,
                                                  const GatewayConfig& config) override {
    return registration_step(
        registration::save_gateway_by_human(db_of(profile),
                                            gateway_config_as<registration::GatewayConfig>(config)),
        RegistrationError::Store);
  }
  std::vector<std::string> gateway_targets(Profile& profile) override {
    return registration::gateway_targets_from_db(db_of(profile));
  }
  void note_active_gateway(Profile& profile, std::string_view base) override {
    registration::note_active_gateway(db_of(profile), base);
  }
  std::pair<std::string, std::string> active_gateway_status(Profile& profile) override {
    return registration::active_gateway_status(db_of(profile));
  }

  base::Result<std::pair<NetworkParams, std::string>, Error> network_params_failover(
      std::span<const std::string> targets, const TransportConfig& transport,
      std::stop_token stop) override {
    // On failure TRY leaves the method with the step's error, so the names are bound to a complete
    // pair. The target that the core returns with the parameters is passed on, so the caller knows
    // which gateway the answer belongs to.
    auto [params, target] = TRY(registration_step(
        registration::network_params_failover(targets, core_transport(transport), stop),
        RegistrationError::ChainUnanswered));
    return std::pair(network_params_as<NetworkParams>(std::move(params)), std::move(target));
  }
  base::Result<std::pair<RelayList, std::string>, Error> network_relays_failover(
      std::span<const std::string> targets, const TransportConfig& transport,
      std::stop_token stop) override {
    auto [list, target] = TRY(registration_step(
        registration::network_relays_failover(targets, core_transport(transport), stop),
        RegistrationError::ChainUnanswered));
    return std::pair(relay_list_as<RelayList>(std::move(list)), std::move(target));
  }
  base::Result<TavidNameQuote, Error> tavid_name_price_failover(
      std::span<const std::string> targets, const TransportConfig& transport, int64_t name_length,
      std::stop_token stop) override {
    auto [ladder, target] = TRY(registration_step(
        registration::tavid_ladder_failover(targets, core_transport(transport), stop),
        RegistrationError::ChainUnanswered));
    // The price is worked out here from the fetched ladder, so a length that the ladder refuses
    // comes back as NamePriceRefused once the chain has answered, not as ChainUnanswered.
    auto price = ladder.price_for_name_len(name_length);
    if (!price)
      return base::fail(
          Error{RegistrationError::NamePriceRefused, gw::tavid_ladder::display(price.error())});
    return TavidNameQuote{.price = to_face_name_price(*price),
                          .target = std::move(target),
                          .demand_epoch_boundary_ahead = ladder.demand_epoch_boundary_ahead()};
  }

  void resume_registration_confirms(Profile& profile, Worker& worker,
                                    const std::optional<OnionProxy>& onion_proxy) override {
    // requests_of joins the profile and the proxy into what the worker needs for its requests; the
    // outcome does not come back through this call.
    core_worker(worker).resume_registration_confirms(requests_of(profile, onion_proxy));
  }
  void registration_register(Profile& profile, Worker& worker,
                             const std::optional<OnionProxy>& onion_proxy, std::string gateway,
                             std::string network, bool private_layer,
                             bool ghost_compartment) override {
    // Registering needs the profile's own relay beside the transport, so the route is looked up
    // here instead of going through requests_of.
    RelayTarget own = core_relays().own_route(profile, onion_proxy);
    core_worker(worker).registration_register(core_transport(own.transport), std::move(own.relay),
                                              std::move(gateway), std::move(network), private_layer,
                                              ghost_compartment);
  }
  void registration_confirm_again(Profile& profile, Worker& worker,
                                  const std::optional<OnionProxy>& onion_proxy, bool private_layer,
                                  bool ghost_compartment, std::vector<std::string> gateways,
                                  std::string network, std::string txid) override {
    core_worker(worker).registration_confirm_again(requests_of(profile, onion_proxy), private_layer,
                                                   ghost_compartment, std::move(gateways),
                                                   std::move(network), std::move(txid));
  }
  void registration_resolve(Profile& profile, Worker& worker,
                            const std::optional<OnionProxy>& onion_proxy, std::string gateway,
                            bool by_commitment, std::string key) override {
    // `by_commitment` tells the core how to read `key`, so the two have to be chosen together;
    // fetch_registration_card takes the same pair and answers directly instead of through the
    // worker.
    core_worker(worker).registration_resolve(requests_of(profile, onion_proxy), std::move(gateway),
                                             by_commitment, std::move(key));
  }
  void registration_history(Profile& profile, Worker& worker,
                            const std::optional<OnionProxy>& onion_proxy, std::string network,
                            std::string gateway) override {
    core_worker(worker).registration_history(requests_of(profile, onion_proxy), std::move(network),
                                             std::move(gateway));
  }

  base::Result<RegistrationCard, Error> fetch_registration_card(
      std::string_view gateway_base, const DocumentRelays& relays, std::string_view key,
      const TransportConfig& transport, bool by_commitment, std::stop_token stop) override {
    return to_face_card(TRY(registration_step(
        registration::fetch_registration_card(gateway_base, relays, key, core_transport(transport),
                                              by_commitment, stop),
        RegistrationError::CardUnfound)));
  }
  base::Result<TavidResolution, Error> resolve_tavid_name(
      std::string_view gateway_base, const DocumentRelays& relays, const TransportConfig& transport,
      std::string_view network_label, std::string_view name,
      const std::array<uint8_t, 20>& owner_key_hash, std::stop_token stop) override {
    // The owner's key hash is an input, not a result: it has to be known first, for instance from
    // tavid_owner_from_reveal.
    return to_face_resolution(TRY(registration_step(
        registration::resolve_tavid_name(gateway_base, relays, core_transport(transport),
                                         network_label, name, owner_key_hash, stop),
        RegistrationError::NameUnresolved)));
  }
  void keep_discovered_card(Profile& profile, const RegistrationCard& card) override {
    // The stored form is the raw key, so the hex is decoded first. If that fails nothing at all is
    // kept, the messaging identity included.
    auto key = registration::unhex(card.identity_pubkey_hex);
    if (!key) return;
    (void)messenger_store::put_blob(db_of(profile),
                                    registration::contact_account_pubkey_key(card.mailbox), *key);
    // A card without a messaging identity still has its account key stored. Both steps are best
    // effort: their results are dropped and the method reports nothing.
    if (!card.messaging_identity.empty())
      (void)core_contacts().pin_invited_identity(profile, card.mailbox,
                                                 base::as_bytes(card.messaging_identity));
  }

  base::Result<TavidNameAnswer, TavidLookupFault> ask_tavid_name_index(
      std::string_view gateway, std::string_view name, const TransportConfig& transport,
      std::stop_token stop) override {
    auto url = registration::tavid_name_query_url(gateway, name);
    if (!url) return base::fail(to_face_tavid_fault(std::move(url).error()));
    // The client is given a route, so the gateway's base is cut off the URL. Trailing slashes go
    // first: with gateway "G//" and URL "G/names/x" the base becomes "G" and the route "/names/x",
    // whose leading slash is kept.
    std::string_view base = gateway;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    // A view into `url`, which therefore has to live until get_route_raw has returned. A URL that
    // does not begin with the base is left whole.
    std::string_view route = *url;
    if (route.starts_with(base)) route.remove_prefix(base.size());

    auto client = first_contact::gateway_client(gateway, core_transport(transport));
    if (!client)
      return tavid_unreachable("this build refuses that gateway/transport: " +
                               gw::debug(client.error()));
    auto fetched = client->get_route_raw(route, stop);
    if (!fetched) {
      // In this raw fetch Malformed is read as an answer over the size cap, so it gets words of
      // its own instead of the general text for a request that did not complete.
      if (fetched.error().kind() == gw::GatewayError::Kind::Malformed)
        return tavid_unreachable("the gateway's answer exceeded the response-size cap");
      return tavid_unreachable("the request did not complete: " + gw::debug(fetched.error()));
    }
    // The gateway's raw pair goes on together with the name that was asked for, and
    // tavid_answer_from_http decides between free, taken and a fault.
    auto answer = registration::tavid_answer_from_http(name, fetched->first, fetched->second);
    if (!answer) return base::fail(to_face_tavid_fault(std::move(answer).error()));
    return to_face_tavid_answer(std::move(answer).value());
  }
  base::Result<std::array<uint8_t, 20>, Error> tavid_owner_from_reveal(
      std::string_view name, base::ByteView script) override {
    return registration_step(registration::tavid_owner_from_reveal(name, script),
                             RegistrationError::RevealRefused);
  }
  base::Result<std::string, Error> tavid_owner_address(const std::array<uint8_t, 20>& key_hash,
                                                       std::string_view network_label) override {
    return registration_step(registration::tavid_owner_address(key_hash, network_label),
                             RegistrationError::NoOwnerAddress);
  }

  std::optional<LayerRegistration> layer_registration(Profile& profile,
                                                      bool private_layer) override {
    using messenger_registration::Layer;
    // A layer with no stored row yields the default row, so an empty result means that the load
    // failed, not that the layer is unregistered. Both default fees are passed whichever layer is
    // asked for.
    auto row = messenger_store::load_registration_or_default(
        db_of(profile), private_layer ? Layer::Private : Layer::Open, registration::kOpenDefaultFee,
        registration::kPrivateDefaultFee);
    if (!row) return std::nullopt;
    return to_face_layer(row->status);
  }
  Compartment sealed_compartment(Profile& profile) override {
    // Reads the kind under the same key as account_kind and write_account_kind, and maps it as
    // compartment_of_kind maps a given text, so both agree for the same kind.
    return face_compartment(messenger_vault::seed::from_account_kind(
        messenger_store::get_text(db_of(profile), messenger_store::kAccountKindKey)));
  }
  Compartment compartment_of_kind(std::string_view account_kind) override {
    return face_compartment(messenger_vault::seed::from_account_kind(account_kind));
  }

  base::Result<void, Error> simulate_registered(Profile& profile, bool private_layer) override {
    // Works from the database and the layer alone: with no gateway, transport or worker among its
    // arguments, it is given no chain to ask.
    return registration_step(registration::simulate_registered(db_of(profile), private_layer),
                             RegistrationError::Store);
  }
};

}  // namespace

Registration& core_registration() {
  // One shared instance, built on first use; what belongs to a profile comes in through the
  // arguments, so nothing of one profile is held here for the next.
  static CoreRegistration family;
  return family;
}

}  // namespace messenger_app::face
