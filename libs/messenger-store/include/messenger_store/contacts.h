// Contacts' pinned identities, trust states and wallet addresses (`crypto_contacts`). Each
// call is one statement on the handle's thread, inside the caller's transaction when one is
// open; a caller that reads and writes dependent rows wraps them in a TxScope.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_store {

// The trust texts that callers write; the store compares none of them.
inline constexpr std::string_view kTrustUnverified = "Unverified";
inline constexpr std::string_view kTrustVerified = "Verified";
inline constexpr std::string_view kTrustPendingInbound = "PendingInbound";
inline constexpr std::string_view kTrustIdentityChanged = "IdentityChanged";
inline constexpr std::string_view kTrustBlocked = "Blocked";

struct CryptoContactListItem {
  std::string contact_id;
  std::string trust_state;

  bool operator==(const CryptoContactListItem&) const = default;
};

// Writes the contact's identity and trust. Without a wallet address the stored one stays;
// the first-seen, verified and identity-changed times of an existing contact never change.
Result<void> put_crypto_contact(EncryptedDb& db, std::string_view contact_id,
                                std::optional<std::string_view> wallet_address,
                                base::ByteView identity_public_blob, std::string_view trust_state);
// Every contact, oldest first; contacts first seen in the same millisecond in the order they
// were first written, which rewriting a contact does not change.
Result<std::vector<CryptoContactListItem>> list_crypto_contacts(EncryptedDb& db);
Result<std::optional<std::string>> get_crypto_contact_trust(EncryptedDb& db,
                                                            std::string_view contact_id);
// Sets the trust text, and with `mark_verified` the verified time to now. An absent contact
// changes nothing.
Result<void> set_crypto_contact_trust(EncryptedDb& db, std::string_view contact_id,
                                      std::string_view trust_state, bool mark_verified);
// Nothing both for an absent contact and for one without an address.
Result<std::optional<std::string>> get_crypto_contact_wallet(EncryptedDb& db,
                                                             std::string_view contact_id);
Result<void> clear_crypto_contact_wallet(EncryptedDb& db, std::string_view contact_id);
Result<std::optional<base::Bytes>> get_crypto_contact_identity(EncryptedDb& db,
                                                               std::string_view contact_id);
// The identity of every crypto contact, by contact id.
Result<std::map<std::string, base::Bytes>> crypto_contact_identities(EncryptedDb& db);

// Whether `id` is a chat id or a contact id.
Result<bool> chat_or_contact_exists(EncryptedDb& db, std::string_view id);

}  // namespace messenger_store
