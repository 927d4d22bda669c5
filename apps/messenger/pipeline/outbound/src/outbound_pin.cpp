/*
 * Checks a bundle's identity against the one pinned for the contact, updates pin and trust to
 * match, and saves the new session. The stored identity, trust and wallet are read before anything
 * is written, since each case decides from the old values. The session is saved as unverified in
 * all cases, even when the identity has changed, whereas the bundle's envelope key is passed on
 * just for a first pin or a full match.
 */
#include "messenger_app/outbound/outbound_pin.h"

#include <optional>
#include <string>

#include "json/codec.h"
#include "messenger_app/messaging/changed_identity.h"
#include "messenger_app/messaging/contact_trust.h"
#include "messenger_app/messaging/first_set_retry.h"
#include "messenger_app/messaging/peer_wrap_key.h"
#include "messenger_app/messaging/pinned_identity.h"
#include "messenger_crypto/safety_number.h"
#include "messenger_store/contacts.h"
#include "messenger_store/kv.h"
#include "messenger_store/sessions.h"

namespace messenger_app::messaging {

namespace store = messenger_store;
using messenger_crypto::envelope_wrap::WrapPublicKey;

namespace {

// The Curve25519 key is compared first, so a bundle that differs in both keys is CurveDiffers.
// Unreadable means that the pinned Curve25519 key could not be read.
enum class PinKind { None, Unreadable, CurveDiffers, Same, EdDiffers };

// What the stored blob says of the bundle's identity; `ed_readable` tells whether the pinned
// Ed25519 key could be read at all.
PinKind classify(const std::optional<base::Bytes>& stored,
                 const messenger_crypto::IdentityPublicKey& identity, bool& ed_readable) {
  ed_readable = false;
  // An empty blob counts as no pin at all, not as an unreadable one.
  if (!stored || stored->empty()) return PinKind::None;
  std::optional<std::string> curve = pinned_curve_from_blob(*stored);
  if (!curve) return PinKind::Unreadable;
  if (*curve != identity.curve25519_b64) return PinKind::CurveDiffers;
  std::optional<std::string> ed = pinned_ed25519_from_blob(*stored);
  ed_readable = ed.has_value();
  // An unreadable Ed25519 key does not count as a difference: the result is Same with
  // `ed_readable` false, and the caller must look at both.
  if (ed && *ed != identity.ed25519_b64) return PinKind::EdDiffers;
  return PinKind::Same;
}

}  // namespace

Result<messenger_crypto::MessengerSession> pin_and_store_outbound(
    store::EncryptedDb& db, const messenger_crypto::DeviceIdentity& own,
    std::string_view contact_id, const messenger_crypto::PrekeyBundle& bundle,
    messenger_crypto::MessengerSession session) {
  const std::string safety_number = messenger_crypto::compute_safety_number(
      base::as_bytes(own.curve25519_b64()), base::as_bytes(bundle.identity.curve25519_b64));
  const std::string new_blob = wire_json::to_json(bundle.identity);
  const std::optional<base::Bytes> stored = TRY(store::get_crypto_contact_identity(db, contact_id));
  const std::optional<std::string> trust = TRY(store::get_crypto_contact_trust(db, contact_id));
  const std::optional<std::string> wallet = TRY(store::get_crypto_contact_wallet(db, contact_id));
  // A contact with no stored trust compares unequal, so it is not blocked.
  const bool blocked = trust == store::kTrustBlocked;
  const std::string kept = trust_kept_over_session_rise(trust);
  std::optional<std::string_view> wallet_view;
  if (wallet) wallet_view = *wallet;

  bool ed_readable = false;
  // Stays empty unless a case below fills it, so a changed or unreadable identity cannot supply a
  // wrap key.
  std::optional<WrapPublicKey> wrap_key;
  switch (classify(stored, bundle.identity, ed_readable)) {
    case PinKind::None: {
      // A first pin is never verified yet, whatever an earlier contact row said.
      const std::string_view first_trust =
          kept == store::kTrustVerified ? store::kTrustUnverified : std::string_view(kept);
      TRY(store::put_crypto_contact(db, contact_id, wallet_view, base::as_bytes(new_blob),
                                    first_trust));
      wrap_key = bundle.envelope_key;
      break;
    }
    case PinKind::Same:
      // With the pinned Ed25519 key unreadable, the old bytes are written back and no wrap key is
      // taken. Writing the new blob would pin an Ed25519 key that was never compared with
      // anything.
      TRY(store::put_crypto_contact(
          db, contact_id, wallet_view,
          ed_readable ? base::as_bytes(new_blob) : base::ByteView(*stored), kept));
      if (ed_readable) wrap_key = bundle.envelope_key;
      break;
    case PinKind::CurveDiffers:
      TRY(set_changed_identity_aside(db, contact_id, bundle));
      break;
    case PinKind::Unreadable:
    case PinKind::EdDiffers:
      // A blocked contact stays blocked; marking it as changed would overwrite the block. The pair
      // root is forgotten either way.
      if (!blocked) {
        TRY(store::set_crypto_contact_trust(db, contact_id, store::kTrustIdentityChanged, false));
      }
      forget_pair_root(db, contact_id);
      break;
  }

  // Runs for every case that gets past the switch, with an empty value wherever the identity was
  // not matched.
  TRY(put_peer_wrap_key(db, contact_id, wrap_key));
  const base::SecretBytes pickle = session.serialize();
  TRY(store::put_crypto_session(db, {.contact_id = contact_id,
                                     .device_id = kPrimaryDevice,
                                     .session_id = session.session_id(),
                                     .session_blob = pickle.view(),
                                     .trust_state = store::kTrustUnverified,
                                     .safety_number_hash = safety_number}));
  return session;
}

}  // namespace messenger_app::messaging
