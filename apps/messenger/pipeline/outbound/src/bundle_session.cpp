/*
 * Builds the outbound session for a contact, or for one listed device, out of a prekey bundle. The
 * contact paths write two notes for the contact, then hand bundle and session to
 * pin_and_store_outbound, which checks the identity against the pin and saves the session. One of
 * them first opens a bundle just fetched, the other starts from one already opened. The device
 * path takes its identity and signed prekey from the listed bundle, borrows at most a one-time
 * prekey from the fetch, and saves the session itself under the device's id.
 */
#include "messenger_app/outbound/bundle_session.h"

#include <string>

#include "messenger_app/chain_heights/chain_heights.h"
#include "messenger_app/outbound/outbound_pin.h"
#include "messenger_crypto/safety_number.h"
#include "messenger_relay_client/bundle_refused.h"
#include "messenger_store/contact_keys.h"
#include "messenger_store/contacts.h"
#include "messenger_store/kv.h"
#include "messenger_store/sessions.h"

namespace messenger_app::messaging {

namespace store = messenger_store;
using messenger_crypto::MessengerSession;
using messenger_crypto::PrekeyBundle;

namespace {

// The write's result is dropped, so a note that fails to save never stops a session from being set
// up.
void put_note(store::EncryptedDb& db, std::string_view prefix, std::string_view contact_id,
              std::string_view value) {
  (void)store::put_blob(db, std::string(prefix).append(contact_id), base::as_bytes(value));
}

// The returned view borrows the blob inside `r`, so `r` has to outlive every use of it.
std::optional<base::ByteView> one_time_of(const messenger_relay_protocol::PrekeyFetchResult& r) {
  if (!r.one_time_prekey_blob) return std::nullopt;
  return base::ByteView(*r.one_time_prekey_blob);
}

}  // namespace

// Nothing is pinned here and the new session is not saved; both happen once the caller passes the
// result to pin_and_store_outbound.
Result<OpenedBundle> open_fetched_bundle(const messenger_relay_protocol::PrekeyFetchResult& fetched,
                                         store::EncryptedDb& db,
                                         const messenger_crypto::DeviceIdentity& own,
                                         std::string_view contact_id) {
  const auto height = registration::last_known_chain_height(db);
  // The check is skipped when no chain height is known or the bundle carries a zero limit. The
  // limit itself still passes: with a limit of 100, height 100 is accepted and height 101 is
  // refused with expired_by 1. The strict comparison also keeps that subtraction from going below
  // zero.
  if (height && fetched.valid_until_height != 0 && *height > fetched.valid_until_height) {
    const messenger_relay_client::BundleRefused refused{
        messenger_relay_client::BundleRefused::Stale{
            .valid_until_height = fetched.valid_until_height,
            .height = *height,
            .expired_by = *height - fetched.valid_until_height}};
    put_note(db, store::kBundleRefusedPrefix, contact_id, messenger_relay_client::display(refused));
    return base::fail(MessagingError::bundle_refused(refused));
  }
  // An earlier refusal is blanked as soon as the height check passes, so a bundle that then fails
  // to parse reports Crypto with no refusal note beside it.
  put_note(db, store::kBundleRefusedPrefix, contact_id, "");
  put_note(db, store::kForwardSecrecyReducedPrefix, contact_id,
           fetched.one_time_prekey_blob ? "0" : "1");
  auto bundle = PrekeyBundle::from_relay(fetched.signed_prekey_blob, one_time_of(fetched));
  if (!bundle) return base::fail(MessagingError::Kind::Crypto);
  auto session = messenger_crypto::start_outbound_session(own, *bundle);
  if (!session) return base::fail(MessagingError::Kind::Crypto);
  return OpenedBundle{std::move(*bundle), std::move(*session)};
}

Result<MessengerSession> establish_outbound_from_fetch(
    const messenger_relay_protocol::PrekeyFetchResult& fetched, store::EncryptedDb& db,
    const messenger_crypto::DeviceIdentity& own, std::string_view contact_id) {
  OpenedBundle opened = TRY(open_fetched_bundle(fetched, db, own, contact_id));
  return pin_and_store_outbound(db, own, contact_id, opened.bundle, std::move(opened.session));
}

Result<MessengerSession> pin_spare(store::EncryptedDb& db,
                                   const messenger_crypto::DeviceIdentity& own,
                                   std::string_view contact_id, OpenedBundle spare) {
  // A spare gets no height check at this point, and its note is "1" whatever the bundle held.
  put_note(db, store::kBundleRefusedPrefix, contact_id, "");
  put_note(db, store::kForwardSecrecyReducedPrefix, contact_id, "1");
  return pin_and_store_outbound(db, own, contact_id, spare.bundle, std::move(spare.session));
}

Result<MessengerSession> establish_to_device_from_fetch(
    const std::optional<messenger_relay_protocol::PrekeyFetchResult>& fetched,
    base::ByteView device_bundle, store::EncryptedDb& db,
    const messenger_crypto::DeviceIdentity& own, std::string_view contact_id,
    std::string_view device_id) {
  auto listed = PrekeyBundle::from_relay(device_bundle);
  if (!listed) return base::fail(MessagingError::Kind::Crypto);

  // A fetched one-time prekey counts only when the relay's bundle is the listed identity's.
  std::optional<base::ByteView> one_time;
  if (fetched && fetched->one_time_prekey_blob) {
    // A relayed bundle that does not parse is no error: the session is then built from the listed
    // bundle alone.
    auto relayed = PrekeyBundle::from_relay(fetched->signed_prekey_blob, one_time_of(*fetched));
    if (relayed && relayed->identity.ed25519_b64 == listed->identity.ed25519_b64 &&
        relayed->identity.curve25519_b64 == listed->identity.curve25519_b64) {
      // This view points into `fetched`, not into `relayed`, so it stays valid after the block
      // ends.
      one_time = one_time_of(*fetched);
    }
  }
  // The listed blob is parsed a second time because the one-time prekey goes in at parsing. The
  // relay's signed prekey is not used for the session.
  auto bundle = PrekeyBundle::from_relay(device_bundle, one_time);
  if (!bundle) return base::fail(MessagingError::Kind::Crypto);
  auto session = messenger_crypto::start_outbound_session(own, *bundle);
  if (!session) return base::fail(MessagingError::Kind::Crypto);

  const std::string safety_number = messenger_crypto::compute_safety_number(
      base::as_bytes(own.curve25519_b64()), base::as_bytes(bundle->identity.curve25519_b64));
  const base::SecretBytes pickle = session->serialize();
  // The contact's pin and trust are left alone here; just this device's session row is written,
  // starting as unverified.
  TRY(store::put_crypto_session(db, {.contact_id = contact_id,
                                     .device_id = device_id,
                                     .session_id = session->session_id(),
                                     .session_blob = pickle.view(),
                                     .trust_state = store::kTrustUnverified,
                                     .safety_number_hash = safety_number}));
  return std::move(*session);
}

}  // namespace messenger_app::messaging
