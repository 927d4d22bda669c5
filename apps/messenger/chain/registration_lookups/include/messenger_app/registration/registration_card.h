// Another account's registration card, found on the chain by its commitment or by the payment
// address that paid for it, and checked before it is believed: the registration transaction
// confirmed against its Merkle proof, its record bound to the bundle or request card fetched
// from the relays, and, for a lookup by address, the address's own signature on the
// transaction. An empty gateway answer is "not found" only when the gateway vouches for it.
// Keeps no state and touches no database; requests block the caller's thread, in order, and
// end early when the stop token is raised.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "messenger_gateway_client/gateway_error.h"
#include "messenger_gateway_client/registration_lookup.h"
#include "messenger_relay_client/transport_config.h"

namespace messenger_app::registration {

struct RegistrationCard {
  // An open registration's relay descriptor (its own mailbox), or a private registration's
  // request mailbox.
  std::string mailbox;
  std::string identity_pubkey_hex;  // lower case
  // The identity JSON of an open bundle's prekey bundle; empty for a private registration or
  // a bundle that carries none.
  std::string messaging_identity;
  // As given for a lookup by commitment; the chosen hit's for a lookup by address.
  std::string commitment_hex;
  uint64_t height = 0;  // of the block that includes the registration
  bool is_private = false;
  bool operator==(const RegistrationCard&) const = default;
};

inline constexpr std::string_view kRegistrationTombstoned =
    "эта регистрация деактивирована (tombstone)";
inline constexpr std::string_view kNoRegistrationForWallet =
    "по этому кошельку нет ни одной регистрации";
inline constexpr std::string_view kNoActiveRegistrationForWallet =
    "активная регистрация по этому кошельку не найдена (возможно, ротирована/деактивирована)";
inline constexpr std::string_view kRegistrationNotVerified = "registration did not verify on-chain";
inline constexpr std::string_view kAddressDoesNotOwn =
    "адрес не владеет этой регистрацией — возможная подмена шлюзом";
inline constexpr std::string_view kInvitationOnly =
    "эта Личная (V2) регистрация только по приглашению (нет карточки запроса) — добавьте по "
    "карточке/QR";

// The relays to ask, in order, for a registration's document (its open bundle or request card)
// by its blob id in lower-case hex: the blob's swarm and the asker's own relay. The first that
// holds a document which verifies against the record gives the card.
using DocumentRelays = std::function<std::vector<std::string>(std::string_view blob_id)>;
// The one relay at `base`, whatever the blob.
DocumentRelays only_relay(std::string_view base);

// A hit whose kind names a tombstone ("tomb" in any letter case).
bool is_tombstone_hit(const messenger_gateway_client::RegistrationHit& hit);

// Why candidates could not be checked: an outage as such ("шлюз недоступен (…)", never "not
// found"), any other error in the user's words of the refusal.
std::string candidates_unchecked(const messenger_gateway_client::GatewayError& error);

// Whether the transaction, which must be exactly `txid`, spends an output of `address` with
// that address's valid signature, over the spent outputs as given (one per input, in order).
base::Result<void, std::string> require_address_ownership(
    std::string_view txid, std::string_view raw_tx_hex,
    std::span<const messenger_gateway_client::PrevoutRef> spent, std::string_view address);

// The card of the registration `key` names: a commitment of 64 hex digits (by_commitment) or a
// payment address. The gateway and the relays are each reached through `transport`.
base::Result<RegistrationCard, std::string> fetch_registration_card(
    std::string_view gateway_base, const DocumentRelays& relays, std::string_view key,
    const messenger_relay_client::TransportConfig& transport, bool by_commitment,
    std::stop_token stop = {});

}  // namespace messenger_app::registration
