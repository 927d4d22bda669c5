/*
 * Handles a contact whose identity key has changed, in two stages. The first sets the new bundle
 * aside, marks the contact and its threads as changed and drops the pair root. The second, run
 * when the change is accepted, pins the identity from that stored bundle and resets the trust to
 * unverified. The stored bundle links the two, so acceptance fails without it.
 */
#include "messenger_app/messaging/changed_identity.h"

#include <string>

#include "json/codec.h"
#include "messenger_app/messaging/contact_trust.h"
#include "messenger_app/messaging/first_set_retry.h"
#include "messenger_app/messaging/peer_wrap_key.h"
#include "messenger_crypto/prekey_bundle.h"
#include "messenger_store/contact_keys.h"
#include "messenger_store/contacts.h"
#include "messenger_store/kv.h"
#include "messenger_store/sessions.h"

namespace messenger_app::messaging {

namespace store = messenger_store;

namespace {

// The JSON pin of the identity, when it reads back as the same identity with a Curve25519 key:
// the writer replaces bytes that are not UTF-8, which would pin a different key.
Result<std::string> identity_pin(const messenger_crypto::IdentityPublicKey& identity) {
  std::string pin = wire_json::to_json(identity);
  auto back = wire_json::from_json<messenger_crypto::IdentityPublicKey>(pin);
  if (!back || *back != identity || identity.curve25519_b64.empty())
    return base::fail(MessagingError::Kind::Crypto);
  return pin;
}

}  // namespace

std::string resend_unshown_key(std::string_view contact_id) {
  return std::string(store::kResendUnshownPrefix).append(contact_id);
}

Result<void> set_changed_identity_aside(store::EncryptedDb& db, std::string_view contact_id,
                                        const messenger_crypto::PrekeyBundle& bundle) {
  const std::optional<std::string> trust = TRY(store::get_crypto_contact_trust(db, contact_id));
  // A blocked contact stays blocked and its new bundle is not recorded, so a key change cannot
  // lift a block. The pair root is forgotten in either case.
  if (trust != store::kTrustBlocked) {
    TRY(store::set_crypto_contact_trust(db, contact_id, store::kTrustIdentityChanged, false));
    TRY(mirror_contact_trust_to_threads(db, contact_id, store::kTrustIdentityChanged));
    TRY(store::put_blob(db, std::string(store::kChangedIdentityPrefix).append(contact_id),
                        base::as_bytes(wire_json::to_json(bundle))));
  }
  forget_pair_root(db, contact_id);
  return base::ok();
}

Result<void> accept_changed_identity(store::EncryptedDb& db, std::string_view contact_id,
                                     const NoteKeyChanged& note_key_changed) {
  // The record and the trust are read inside the transaction, so that a block committed on
  // another connection in between is seen rather than overwritten.
  store::TxScope tx = TRY(db.immediate_tx());
  const std::string record_key = std::string(store::kChangedIdentityPrefix).append(contact_id);
  auto record = TRY(store::read_blob(db, record_key));
  // An empty record counts as absent, because acceptance clears the record by writing an empty
  // value.
  if (!record || record->empty()) return base::fail(MessagingError::Kind::ContactNotTrusted);
  auto bundle = wire_json::from_json<messenger_crypto::PrekeyBundle>(*record);
  if (!bundle) return base::fail(MessagingError::Kind::ContactNotTrusted);
  auto trust = store::get_crypto_contact_trust(db, contact_id);
  // The trust must still say that the identity changed; a contact blocked since the bundle was set
  // aside is refused here even though its record remains.
  if (!trust || *trust != store::kTrustIdentityChanged)
    return base::fail(MessagingError::Kind::ContactNotTrusted);

  std::string pin = TRY(identity_pin(bundle->identity));
  TRY(store::put_crypto_contact(db, contact_id, std::nullopt, base::as_bytes(pin),
                                store::kTrustUnverified));
  // The wallet link is cleared along with the old pin, so it does not carry over to the new
  // identity.
  TRY(store::clear_crypto_contact_wallet(db, contact_id));
  TRY(mirror_contact_trust_to_threads(db, contact_id, store::kTrustUnverified));
  TRY(put_peer_wrap_key(db, contact_id, bundle->envelope_key));
  // The session row is written back with its id, blob and safety number hash unchanged; only the
  // trust is lowered and the row is flagged stale.
  if (auto session = TRY(store::get_crypto_session(db, contact_id, kPrimaryDevice))) {
    TRY(store::put_crypto_session(db, {.contact_id = contact_id,
                                       .device_id = kPrimaryDevice,
                                       .session_id = session->session_id,
                                       .session_blob = session->session_blob.view(),
                                       .trust_state = store::kTrustUnverified,
                                       .safety_number_hash = session->safety_number_hash,
                                       .stale_after_restore = true}));
  }
  // Emptying the record makes a second acceptance fail until another changed bundle is set aside.
  TRY(store::put_blob(db, record_key, {}));
  TRY(store::put_blob(db, resend_unshown_key(contact_id), base::as_bytes(std::string_view("1"))));
  // The callback runs before the commit, so an error from it leaves the whole acceptance
  // uncommitted.
  TRY(note_key_changed(db, contact_id));
  TRY(tx.commit());
  return base::ok();
}

}  // namespace messenger_app::messaging
