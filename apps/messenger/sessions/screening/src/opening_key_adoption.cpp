#include "messenger_app/screening/opening_key_adoption.h"

#include <algorithm>
#include <cstdint>

#include "json/codec.h"
#include "messenger_app/messaging/padded_frame.h"
#include "messenger_app/messaging/peer_wrap_key.h"
#include "messenger_app/messaging/pinned_identity.h"
#include "messenger_crypto/identity_public_key.h"
#include "messenger_crypto/opening_key_field.h"
#include "messenger_store/contacts.h"

namespace messenger_app::messaging {

namespace {

// The 128 bytes after the frame's data, when the frame holds them.
std::optional<base::ByteView> field_of(base::ByteView frame) {
  if (frame.size() < 4) return std::nullopt;
  const uint64_t length = uint64_t(frame[0]) << 24 | uint64_t(frame[1]) << 16 |
                          uint64_t(frame[2]) << 8 | uint64_t(frame[3]);
  if (frame.size() < length + kFrameOverhead) return std::nullopt;
  return frame.subspan(4 + length, messenger_crypto::kOpeningKeyFieldSize);
}

// Pins the field's Ed25519 key beside the expected Curve25519 key, keeping the contact's trust,
// wallet and times.
Result<void> pin_ed25519(messenger_store::EncryptedDb& db, std::string_view contact_id,
                         std::string ed25519_b64, std::string_view curve25519_b64) {
  const auto trust = TRY(messenger_store::get_crypto_contact_trust(db, contact_id));
  const auto wallet = TRY(messenger_store::get_crypto_contact_wallet(db, contact_id));
  const std::string json = wire_json::to_json(messenger_crypto::IdentityPublicKey{
      .ed25519_b64 = std::move(ed25519_b64), .curve25519_b64 = std::string(curve25519_b64)});
  std::optional<std::string_view> wallet_text;
  if (wallet) wallet_text = *wallet;
  TRY(messenger_store::put_crypto_contact(
      db, contact_id, wallet_text, base::as_bytes(json),
      trust ? std::string_view(*trust) : messenger_store::kTrustPendingInbound));
  return base::ok();
}

}  // namespace

Result<bool> adopt_opening_key(messenger_store::EncryptedDb& db, std::string_view contact_id,
                               base::ByteView frame, std::string_view expected_curve25519_b64) {
  const auto field = field_of(frame);
  if (!field || std::ranges::all_of(*field, [](uint8_t b) { return b == 0; })) return false;
  auto opened = messenger_crypto::verify_opening_key_field(*field, expected_curve25519_b64);
  if (!opened) return false;

  const auto blob = TRY(messenger_store::get_crypto_contact_identity(db, contact_id));
  if (!blob || blob->empty()) return false;
  const auto pinned_curve = pinned_curve_from_blob(*blob);
  if (!pinned_curve || *pinned_curve != expected_curve25519_b64) return false;
  // A field signed by another identity key never replaces the pinned one.
  if (const auto pinned_ed25519 = pinned_ed25519_from_blob(*blob)) {
    if (*pinned_ed25519 != opened->ed25519_b64) return false;
  } else {
    TRY(pin_ed25519(db, contact_id, std::move(opened->ed25519_b64), expected_curve25519_b64));
  }
  TRY(put_peer_wrap_key(db, contact_id, opened->envelope_key));
  return true;
}

}  // namespace messenger_app::messaging
