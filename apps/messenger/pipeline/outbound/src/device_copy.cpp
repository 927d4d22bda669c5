/*
 * Seals one copy of a message for a single device and saves that device's session. The bytes pass
 * through three layers: a padded frame bound to the copy id, Olm encryption by the session, and an
 * outer wrap to the device's public key. Encrypting moves the session's ratchet on in memory, so
 * save_device_session has to follow for the new state to last.
 */
#include "messenger_app/outbound/device_copy.h"

#include <string>

#include "base/secret.h"
#include "json/codec.h"
#include "messenger_app/messaging/padded_frame.h"
#include "messenger_crypto/encrypted_envelope.h"
#include "messenger_store/sessions.h"

namespace messenger_app::messaging {

// Either failing step gives nullopt. When it is the wrap that fails, the session has already
// encrypted once and its ratchet has moved.
std::optional<base::Bytes> seal_device_copy(
    messenger_crypto::MessengerSession& session,
    const messenger_crypto::envelope_wrap::WrapPublicKey& key, std::string_view copy_id,
    base::ByteView marked, const std::optional<messenger_crypto::OpeningKeyField>& field) {
  base::Bytes frame = pad_bound(base::as_bytes(copy_id), marked, field);
  messenger_crypto::PlainMessage framed(frame);
  // Wiping ahead of the first return clears the plaintext frame on the failing paths too.
  base::wipe(frame.data(), frame.size());
  auto olm = session.try_encrypt(framed);
  if (!olm) return std::nullopt;
  const std::string json = wire_json::to_json(messenger_crypto::EncryptedEnvelope{
      .suite = messenger_crypto::MessengerCryptoSuite::OlmV1, .sealed = std::move(*olm)});
  auto wrapped = messenger_crypto::envelope_wrap::wrap(key, base::as_bytes(json));
  if (!wrapped) return std::nullopt;
  return std::move(wrapped).value();
}

messenger_store::Result<void> save_device_session(messenger_store::EncryptedDb& db,
                                                  std::string_view contact_id,
                                                  std::string_view device_id,
                                                  const messenger_crypto::MessengerSession& session,
                                                  const SessionTrust& trust) {
  // The store call takes a view of the pickle, so the pickle needs a name that lives until the
  // call ends.
  const base::SecretBytes pickle = session.serialize();
  // Trust state and safety number come from the caller, so saving after a send does not reset
  // them.
  return messenger_store::put_crypto_session(db, {.contact_id = contact_id,
                                                  .device_id = device_id,
                                                  .session_id = session.session_id(),
                                                  .session_blob = pickle.view(),
                                                  .trust_state = trust.trust_state,
                                                  .safety_number_hash = trust.safety_number_hash,
                                                  .stale_after_restore = false});
}

}  // namespace messenger_app::messaging
