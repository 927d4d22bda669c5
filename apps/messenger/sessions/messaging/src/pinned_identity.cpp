/*
 * Gets Curve25519 identity keys out of stored identity blobs, a contact's pin or this account's
 * own publication header, and decodes their base64 text into fixed-size arrays.
 */
#include "messenger_app/messaging/pinned_identity.h"

#include <algorithm>

#include "base/encoding.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/contacts.h"
#include "messenger_store/kv.h"

namespace messenger_app::messaging {

namespace {

std::optional<IdentityKeyBytes> decode_key_text(std::string_view text) {
  // A 32-byte key takes 43 characters without padding or 44 with one "=", so both spellings are
  // tried before the length check.
  auto bytes = base::from_base64(text, base::Base64::StandardUnpadded);
  if (!bytes) bytes = base::from_base64(text, base::Base64::Standard);
  if (!bytes || bytes->size() != std::tuple_size_v<IdentityKeyBytes>) return std::nullopt;
  IdentityKeyBytes key{};
  std::ranges::copy(*bytes, key.begin());
  return key;
}

}  // namespace

Result<std::optional<std::string>> pinned_curve(messenger_store::EncryptedDb& db,
                                                std::string_view contact_id) {
  auto blob = TRY(messenger_store::get_crypto_contact_identity(db, contact_id));
  if (!blob) return std::optional<std::string>();
  return pinned_curve_from_blob(*blob);
}

std::optional<IdentityKeyBytes> pinned_identity_pub_bytes(messenger_store::EncryptedDb& db,
                                                          std::string_view contact_id) {
  auto curve = pinned_curve(db, contact_id);
  // A failed read and a missing pin both become nullopt here; pinned_curve keeps them apart.
  if (!curve || !curve->has_value()) return std::nullopt;
  return decode_key_text(**curve);
}

std::optional<IdentityKeyBytes> my_identity_pub_bytes(messenger_store::EncryptedDb& db) {
  std::optional<base::Bytes> header =
      messenger_store::get_blob(db, messenger_store::kMyPrekeyPublicationKey);
  if (!header) return std::nullopt;
  std::optional<std::string> curve = pinned_curve_from_blob(*header);
  if (!curve) return std::nullopt;
  return decode_key_text(*curve);
}

// Equal bytes match even if neither blob can be parsed. Otherwise the curve keys alone decide, so
// a short pin matches a full publication header of the same identity, while two different
// unreadable blobs do not match.
bool same_pinned_identity(base::ByteView a, base::ByteView b) {
  if (std::ranges::equal(a, b)) return true;
  auto left = pinned_curve_from_blob(a);
  if (!left) return false;
  auto right = pinned_curve_from_blob(b);
  return right && *left == *right;
}

}  // namespace messenger_app::messaging
