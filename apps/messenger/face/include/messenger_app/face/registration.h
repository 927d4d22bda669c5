// Registration: the operations of registration and TavID that the desktop asks of the core. The
// profile's chain gateways: the primary and backup it keeps, the targets they give, the one that
// answered last, their seeding from a bootstrap file, and the chain reads that ask them in turn
// (the network's parameters, the staked relay list, the TavID price ladder); another account's
// registration card and a TavID name's owner, looked up on the chain and checked; the
// developer's path that marks a layer registered without paying; and the registration's jobs
// posted to the profile's running worker. Implemented by the core's own session
// (core_session.h) and by the test fake (testing/fake_session.h). Called on the thread of the
// desktop's command: the store's operations under the lock that guards the borrowed database
// handle, the gateway reads without it (they block until they end, and take a stop token).
//
// The records the family hands out come with it, with the pure rules over them: the gateway
// configuration, what a seeding did, a registration card, and a TavID lookup's address, the
// judgement of a gateway's answer and the owner a reveal names.
#pragma once

#include <cstdint>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "messenger_app/face/profile.h"
#include "messenger_app/face/worker.h"
#include "messenger_app/registration/account_devices.h"
#include "messenger_app/registration/gateway_config.h"
#include "messenger_app/registration/layer_preparation.h"
#include "messenger_app/registration/registration_card.h"
#include "messenger_app/registration/registration_text.h"
#include "messenger_app/registration/tavid_lookup.h"
#include "messenger_gateway_client/network_records.h"
#include "messenger_gateway_client/tavid_ladder.h"
#include "messenger_registration/bootstrap.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::face {

// The profile's gateways, and the refusal of a chain read or payment when there is none.
using registration::GatewayConfig;
using registration::kAccountKindKey;
inline constexpr std::string_view kNoGatewayConfigured = "не настроен шлюз (вкладка Настройки)";
// What seeding the gateways from a bootstrap file did.
namespace gateway_seeding = registration::gateway_seeding;
using registration::GatewaySeeding;
// Hex both ways, as registration writes keys and scripts.
using registration::hex;
using registration::unhex;
// The whole-coin fees a layer without a stored row starts from.
using registration::kOpenDefaultFee;
using registration::kPrivateDefaultFee;
// Another account's registration card, the relays asked for its document, the key its account
// key is pinned under for the contact, and the refusals of a payment address that paid for no
// registration or for none still active.
using registration::contact_account_pubkey_key;
using registration::DocumentRelays;
inline constexpr std::string_view kNoRegistrationForWallet =
    "по этому кошельку нет ни одной регистрации";
inline constexpr std::string_view kNoActiveRegistrationForWallet =
    "активная регистрация по этому кошельку не найдена (возможно, ротирована/деактивирована)";
using registration::RegistrationCard;
// A TavID name's lookup: the gateway's address for the name, its answer judged (the name found or
// free, or the lookup's fault), the owner's key hash a reveal names, the owner's address and
// what a resolution found; a lookup's fault in the words the page shows.
namespace tavid_answers = registration::tavid_answers;
using registration::display;
using registration::KeyHash20;
using registration::tavid_answer_from_http;
using registration::tavid_name_query_url;
using registration::tavid_owner_address;
using registration::tavid_owner_from_reveal;
using registration::TavidLookupFault;
using registration::TavidNameAnswer;
using registration::TavidNameHit;
using registration::TavidResolution;

class Registration {
 public:
  virtual ~Registration() = default;

  // The gateways on the profile's store: the configuration (never fails: what cannot be read
  // counts as absent); saved as it is, or as the user's own (marked "manual" unless it is the
  // pair the seeding wrote); the targets it gives, primary first; the base that answered last
  // noted, and its slot ("primary", "backup", "other" or "none") with the stored text.
  virtual GatewayConfig load_gateway(Profile& profile) = 0;
  virtual base::Result<void, std::string> save_gateway(Profile& profile,
                                                       const GatewayConfig& config) = 0;
  virtual base::Result<void, std::string> save_gateway_by_human(Profile& profile,
                                                                const GatewayConfig& config) = 0;
  virtual std::vector<std::string> gateway_targets(Profile& profile) = 0;
  virtual void note_active_gateway(Profile& profile, std::string_view base) = 0;
  virtual std::pair<std::string, std::string> active_gateway_status(Profile& profile) = 0;

  // The gateways seeded from those a settled bootstrap file pins, or from a pair (`backup` may
  // be empty); never over gateways the user set by hand.
  virtual GatewaySeeding seed_gateways_from_bootstrap(
      Profile& profile,
      std::span<const messenger_registration::bootstrap::BootstrapGateway> gateways) = 0;
  virtual GatewaySeeding seed_gateways(Profile& profile, std::string primary,
                                       std::string backup) = 0;

  // The chain's reads from `targets` in order while they are unavailable, each with the target
  // that answered: the network's parameters, the staked relay list and the TavID price ladder.
  virtual base::Result<std::pair<messenger_gateway_client::NetworkParams, std::string>, std::string>
  network_params_failover(std::span<const std::string> targets,
                          const messenger_relay_client::TransportConfig& transport,
                          std::stop_token stop = {}) = 0;
  virtual base::Result<std::pair<messenger_gateway_client::RelayList, std::string>, std::string>
  network_relays_failover(std::span<const std::string> targets,
                          const messenger_relay_client::TransportConfig& transport,
                          std::stop_token stop = {}) = 0;
  virtual base::Result<std::pair<messenger_gateway_client::tavid_ladder::TavidLadder, std::string>,
                       std::string>
  tavid_ladder_failover(std::span<const std::string> targets,
                        const messenger_relay_client::TransportConfig& transport,
                        std::stop_token stop = {}) = 0;

  // Posted to the profile's running worker: the pending confirmations continued on
  // `transport`; the registration of a layer paid through `gateway` (its open bundle published
  // to `relay`); the renewed confirmation of a broadcast transaction, tried on `gateways`; a
  // registration looked up by commitment or by address; the payment account's registration
  // history. Outcomes arrive as events; a worker that has gone drops them.
  virtual void resume_registration_confirms(
      Worker& worker, const messenger_relay_client::TransportConfig& transport) = 0;
  virtual void registration_register(Worker& worker,
                                     const messenger_relay_client::TransportConfig& transport,
                                     std::string relay, std::string gateway, std::string network,
                                     bool private_layer, bool ghost_compartment) = 0;
  virtual void registration_confirm_again(
      Worker& worker, const messenger_relay_client::TransportConfig& transport,
      bool private_layer, bool ghost_compartment, std::vector<std::string> gateways,
      std::string network, std::string txid) = 0;
  virtual void registration_resolve(Worker& worker,
                                    const messenger_relay_client::TransportConfig& transport,
                                    std::string gateway, bool by_commitment, std::string key) = 0;
  virtual void registration_history(Worker& worker,
                                    const messenger_relay_client::TransportConfig& transport,
                                    std::string network, std::string gateway) = 0;

  // Another account's registration card by its commitment (`by_commitment`) or the payment
  // address that paid for it, from the gateway at `gateway_base` and the relays `relays` names,
  // checked before it is believed; a TavID name's owner address and the owner's card, looked up
  // by that address. Both block until they end.
  virtual base::Result<RegistrationCard, std::string> fetch_registration_card(
      std::string_view gateway_base, const DocumentRelays& relays, std::string_view key,
      const messenger_relay_client::TransportConfig& transport, bool by_commitment,
      std::stop_token stop = {}) = 0;
  virtual base::Result<TavidResolution, std::string> resolve_tavid_name(
      std::string_view gateway_base, const DocumentRelays& relays,
      const messenger_relay_client::TransportConfig& transport, std::string_view network_label,
      std::string_view name, const KeyHash20& owner_key_hash, std::stop_token stop = {}) = 0;

  // The developer's path: the layer's row replaced by one registered at height 1 by the
  // transaction "dev-sim-txid", without paying or asking any gateway.
  virtual base::Result<void, std::string> simulate_registered(Profile& profile,
                                                              bool private_layer) = 0;
};

}  // namespace messenger_app::face
