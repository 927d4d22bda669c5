// Registration: the operations of registration and TavID that the desktop asks of the core. What a
// registration costs, offline and held at each tier's cap, and the rules a TavID name keeps to; the
// profile's chain gateways: the primary and backup it keeps, the targets they give, the one that
// answered last, and the chain reads that ask them in turn (the network's parameters, the
// staked relay list, the TavID price ladder); another account's registration card and a TavID
// name's owner, looked up on the chain and checked, and a card found there kept for the contact;
// the layers' registrations and the compartment the profile was sealed with; the developer's path
// that marks a layer registered without paying; and the registration's jobs posted to the profile's
// running worker. Implemented by the core's own session (core_session.h) and by the test fake
// (testing/fake_session.h). Called on the thread of the desktop's command: the store's operations
// under the lock that guards the borrowed database handle, the gateway reads without it (they block
// until they end, and take a stop token).
//
// The records the family hands out come with it: the price tiers, the gateway configuration, a
// TavID name's price from the checked ladder, a registration card, and a TavID name's lookup, its
// faults and its resolution.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_app/face/errors.h"
#include "messenger_app/face/network_records.h"
#include "messenger_app/face/profile.h"
#include "messenger_app/face/rotation.h"
#include "messenger_app/face/transport.h"
#include "messenger_app/face/wallet.h"
#include "messenger_app/face/worker.h"

namespace messenger_app::face {

// The profile's gateways: the primary and backup base (empty when none is set), a trust label
// carried through loading and saving, and the network's label; and the refusal of a chain read or
// payment when there is none.
enum class GatewayTrust : uint8_t { SelfHosted, Official, Unknown };
struct GatewayConfig {
  std::string url;
  std::string backup_url;
  GatewayTrust trust = GatewayTrust::Unknown;
  std::string network = "testnet";
  bool operator==(const GatewayConfig&) const = default;
};
inline constexpr std::string_view kNoGatewayConfigured = "не настроен шлюз (вкладка Настройки)";
// Where a layer's registration stands in the profile: not on the chain, waiting for its payment
// or for the chain to confirm it, registered, failed, or retired by a tombstone.
enum class LayerRegistration : uint8_t {
  LocalOnly,
  PendingPayment,
  PendingChainConfirm,
  Registered,
  Failed,
  Tombstoned,
};
// The relays asked for a registration's document by its blob id, and the refusals of a payment
// address that paid for no registration or for none still active.
using DocumentRelays = std::function<std::vector<std::string>(std::string_view blob_id)>;
inline constexpr std::string_view kNoRegistrationForWallet =
    "по этому кошельку нет ни одной регистрации";
inline constexpr std::string_view kNoActiveRegistrationForWallet =
    "активная регистрация по этому кошельку не найдена (возможно, ротирована/деактивирована)";
// A TavID name's price for its length as the gateway's price ladder quotes it once every price of
// the ladder has been recomputed and agreed, with what it was computed from; and the quote as a
// chain read gives it, with the gateway that answered and whether the next demand epoch begins 1,
// 2 or 3 blocks after the price height (the quote is about to go stale).
struct TavidNamePrice {
  int64_t name_length = 0;
  uint64_t tier_position = 0;
  uint64_t price_sat = 0;
  uint64_t tier_price_sat = 0;
  int64_t length_multiplier = 0;
  int64_t demand_multiplier_bp = 0;
  uint64_t miner_share_sat = 0;
  uint64_t relay_pool_share_sat = 0;
  uint64_t renewal_price_sat = 0;
  uint64_t era_base_sat = 0;
  int64_t price_height = 0;
  int64_t current_height = 0;
  int64_t term_blocks = 0;
  bool operator==(const TavidNamePrice&) const = default;
};
struct TavidNameQuote {
  TavidNamePrice price;
  std::string target;
  bool demand_epoch_boundary_ahead = false;
  bool operator==(const TavidNameQuote&) const = default;
};

// Another account's registration card: an open registration's own mailbox or a private one's
// request mailbox, its identity key (lower-case hex), the identity its open bundle carries
// (empty for a private one or a bundle without one), its commitment, the height of the block
// that includes it and whether it is private.
struct RegistrationCard {
  std::string mailbox;
  std::string identity_pubkey_hex;
  std::string messaging_identity;
  std::string commitment_hex;
  uint64_t height = 0;
  bool is_private = false;
  bool operator==(const RegistrationCard&) const = default;
};
// What a resolution of a TavID name found: its canonical name, its owner's address and
// registration card, and the owner's key hash.
struct TavidResolution {
  std::string name;
  std::string owner_address;
  RegistrationCard card;
  std::array<uint8_t, 20> owner_key_hash{};
  bool operator==(const TavidResolution&) const = default;
};

// A TavID name's registration as the gateway's name index found it, its reveal checked: the
// texts are the gateway's, the owner's key hash comes from the reveal script alone.
struct TavidNameHit {
  std::string name;  // canonical
  std::string txid;
  std::string block_hash;
  std::string reveal_script_hex;  // as sent, untrimmed
  int64_t height = 0;
  int64_t later_claims = 0;
  int64_t indexed_height = 0;
  uint32_t vout = 0;
  std::array<uint8_t, 20> owner_key_hash{};
  bool operator==(const TavidNameHit&) const = default;
};

// What the name index holds of a name: its registration, or none up to the height it has read.
struct TavidNameAnswer {
  std::optional<TavidNameHit> hit;
  int64_t indexed_height = 0;
  bool operator==(const TavidNameAnswer&) const = default;
};

// Why a lookup of a name failed: a name that breaks the rules, a gateway that could not be asked
// (which says nothing about the name: it is never "free"), or an answer refused; with the
// fault's own text and the words the page shows for it.
struct TavidLookupFault {
  enum class Kind : uint8_t { InvalidName, Unreachable, AnswerRefused };
  Kind kind = Kind::Unreachable;
  std::string text;
  std::string words;
  bool operator==(const TavidLookupFault&) const = default;
};

// What a registration pays for: the open layer, findability (the private layer) and ghost (its
// maximum compartment); and the offline prices of the three in whole coins.
enum class PriceTier : uint8_t { Open, Findability, Ghost };
struct TierPrices {
  uint64_t open = 0;
  uint64_t findability = 0;
  uint64_t ghost = 0;
  bool operator==(const TierPrices&) const = default;
};

class Registration {
 public:
  virtual ~Registration() = default;

  // What a registration costs. Offline: the placeholder price schedule's prices at height 0,
  // each at most its tier's cap. A registration of `tier` pays the live price in atoms when it
  // is given, else `fallback_coins` in atoms; at most the tier's cap (10, 20 and 40 coins), a live
  // price above it held at the cap.
  virtual TierPrices offline_prices() = 0;
  virtual uint64_t capped_price_atoms(PriceTier tier, std::optional<uint64_t> live_atoms,
                                      uint64_t fallback_coins) = 0;
  // A TavID name (trimmed and lower-cased already) that a registration may take: Refused, in the
  // name rules' own words, for a length or an alphabet the rules do not allow, a reserved name or
  // one of its look-alikes, and a name that only the project's key may register.
  virtual base::Result<void, Error> check_tavid_name(std::string_view name) = 0;

  // The gateways on the profile's store: the configuration (never fails: what cannot be read
  // counts as absent); saved as it is, or as the user's own (marked "manual" unless it is the
  // pair the seeding wrote); the targets it gives, primary first; the base that answered last
  // noted, and its slot ("primary", "backup", "other" or "none") with the stored text.
  virtual GatewayConfig load_gateway(Profile& profile) = 0;
  virtual base::Result<void, Error> save_gateway(Profile& profile, const GatewayConfig& config) = 0;
  virtual base::Result<void, Error> save_gateway_by_human(Profile& profile,
                                                          const GatewayConfig& config) = 0;
  virtual std::vector<std::string> gateway_targets(Profile& profile) = 0;
  virtual void note_active_gateway(Profile& profile, std::string_view base) = 0;
  virtual std::pair<std::string, std::string> active_gateway_status(Profile& profile) = 0;

  // The chain's reads from `targets` in order while they are unavailable, each with the target
  // that answered: the network's parameters, the staked relay list, and the price of a TavID name
  // of `name_length` characters from the checked price ladder (NoGateway without targets, else
  // ChainUnanswered in the words of the last failure; NamePriceRefused, in the core's words, for
  // a ladder that quotes no price for the length).
  virtual base::Result<std::pair<NetworkParams, std::string>, Error> network_params_failover(
      std::span<const std::string> targets, const TransportConfig& transport,
      std::stop_token stop = {}) = 0;
  virtual base::Result<std::pair<RelayList, std::string>, Error> network_relays_failover(
      std::span<const std::string> targets, const TransportConfig& transport,
      std::stop_token stop = {}) = 0;
  virtual base::Result<TavidNameQuote, Error> tavid_name_price_failover(
      std::span<const std::string> targets, const TransportConfig& transport, int64_t name_length,
      std::stop_token stop = {}) = 0;

  // Posted to the profile's running worker, each through the way the profile's requests go
  // under `onion_proxy` (Relays::request_transport): the pending confirmations continued; the
  // registration of a layer paid through `gateway` (its open bundle published where the
  // profile's own work goes, Relays::own_route); the renewed confirmation of a broadcast
  // transaction, tried on `gateways`; a registration looked up by commitment or by address; the
  // payment account's registration history. Outcomes arrive as events; a worker that has gone
  // drops them.
  virtual void resume_registration_confirms(Profile& profile, Worker& worker,
                                            const std::optional<OnionProxy>& onion_proxy) = 0;
  virtual void registration_register(Profile& profile, Worker& worker,
                                     const std::optional<OnionProxy>& onion_proxy,
                                     std::string gateway, std::string network, bool private_layer,
                                     bool ghost_compartment) = 0;
  virtual void registration_confirm_again(Profile& profile, Worker& worker,
                                          const std::optional<OnionProxy>& onion_proxy,
                                          bool private_layer, bool ghost_compartment,
                                          std::vector<std::string> gateways, std::string network,
                                          std::string txid) = 0;
  virtual void registration_resolve(Profile& profile, Worker& worker,
                                    const std::optional<OnionProxy>& onion_proxy,
                                    std::string gateway, bool by_commitment, std::string key) = 0;
  virtual void registration_history(Profile& profile, Worker& worker,
                                    const std::optional<OnionProxy>& onion_proxy,
                                    std::string network, std::string gateway) = 0;

  // Another account's registration card by its commitment (`by_commitment`) or the payment
  // address that paid for it, from the gateway at `gateway_base` and the relays `relays` names,
  // checked before it is believed; a TavID name's owner address and the owner's card, looked up
  // by that address. Both block until they end.
  virtual base::Result<RegistrationCard, Error> fetch_registration_card(
      std::string_view gateway_base, const DocumentRelays& relays, std::string_view key,
      const TransportConfig& transport, bool by_commitment, std::stop_token stop = {}) = 0;
  virtual base::Result<TavidResolution, Error> resolve_tavid_name(
      std::string_view gateway_base, const DocumentRelays& relays, const TransportConfig& transport,
      std::string_view network_label, std::string_view name,
      const std::array<uint8_t, 20>& owner_key_hash, std::stop_token stop = {}) = 0;
  // A card found on the chain kept for its mailbox: the account key it gives cached for the
  // contact and, with it, the messaging identity it carries pinned; either failing leaves the
  // contact to be resolved another time.
  virtual void keep_discovered_card(Profile& profile, const RegistrationCard& card) = 0;

  // A TavID name as the name index of the gateway at `gateway` holds it, asked through the
  // session's book of gateway pins and judged rather than believed (blocks until it ends); the
  // owner's key hash of a reveal script that registers exactly `name`; and the owner's
  // pay-to-witness-key-hash address on the labelled network (an unknown label is refused).
  virtual base::Result<TavidNameAnswer, TavidLookupFault> ask_tavid_name_index(
      std::string_view gateway, std::string_view name, const TransportConfig& transport,
      std::stop_token stop = {}) = 0;
  virtual base::Result<std::array<uint8_t, 20>, Error> tavid_owner_from_reveal(
      std::string_view name, base::ByteView script) = 0;
  virtual base::Result<std::string, Error> tavid_owner_address(
      const std::array<uint8_t, 20>& key_hash, std::string_view network_label) = 0;

  // The open or the private layer's registration as the profile keeps it (a layer without a row
  // is local only; nothing when its row cannot be read); the compartment the profile's account
  // kind was sealed with (open when none is stored or it is unreadable), and the one an account
  // kind's name stands for.
  virtual std::optional<LayerRegistration> layer_registration(Profile& profile,
                                                              bool private_layer) = 0;
  virtual Compartment sealed_compartment(Profile& profile) = 0;
  virtual Compartment compartment_of_kind(std::string_view account_kind) = 0;

  // The developer's path: the layer's row replaced by one registered at height 1 by the
  // transaction "dev-sim-txid", without paying or asking any gateway.
  virtual base::Result<void, Error> simulate_registered(Profile& profile, bool private_layer) = 0;
};

}  // namespace messenger_app::face
