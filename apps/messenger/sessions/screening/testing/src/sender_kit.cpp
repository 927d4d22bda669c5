/*
 * Builds accounts, sessions and envelopes for tests with the same crypto calls a device uses. A
 * recipient profile stores its accounts and hands out bundles, and a sender opens its session from
 * one of them. A payload is then padded and bound to an id, encrypted, put in a JSON record,
 * wrapped if asked, and given a header. Encrypting, sending and hearing all work on that session,
 * so start_session has to come first.
 */
#include "messenger_app/screening/testing/sender_kit.h"

#include <algorithm>

#include "json/codec.h"
#include "messenger_app/cover/cover_envelope.h"
#include "messenger_app/delivery/enqueue_requests.h"
#include "messenger_app/messaging/padded_frame.h"
#include "messenger_crypto/encrypted_envelope.h"
#include "messenger_relay_protocol/size_bucket.h"
#include "messenger_store/device_keys.h"

namespace messenger_app::testing {

namespace wrap = messenger_crypto::envelope_wrap;
using messenger_crypto::DeviceIdentity;
using messenger_crypto::PrekeyBundle;

RecipientProfile::RecipientProfile(size_t one_time_prekeys) {
  for (std::string_view slot : {messaging::kPrimarySlot, messaging::kRequestSlot}) {
    DeviceIdentity account = DeviceIdentity::create();
    auto publication = MUST(account.build_publication(one_time_prekeys, 1));
    // The envelope key has to be in the publication before it is kept below, since bundle() reads
    // that kept copy.
    MUST(messaging::attach_own_wrap_key(db(), account, slot, publication));
    // Stored only after build_publication, so that the row holds the account with the prekeys just
    // made and identity() can open sessions begun from them.
    MUST(messaging::store_own_account(db(), slot, account));
    published_.emplace(std::string(slot), Published{std::move(publication)});
  }
}

// Each call uses up a one-time prekey, so two senders given separate bundles do not share one. The
// slot must be one of the two that the constructor filled.
PrekeyBundle RecipientProfile::bundle(std::string_view slot) {
  Published& published = published_.find(slot)->second;
  const auto one_time = published.publication.one_time_blobs();
  std::optional<base::ByteView> key;
  // With the default 8 prekeys, calls one to eight take indices 0 to 7; the ninth finds handed_out
  // at 8 and leaves the key empty. The key is a view into one_time, which must outlive the
  // from_relay call.
  if (published.handed_out < one_time.size()) key = one_time[published.handed_out++];
  return MUST(PrekeyBundle::from_relay(published.publication.header_blob(), key));
}

wrap::WrapPublicKey RecipientProfile::wrap_key(std::string_view slot) {
  return MUST(messaging::load_or_create_wrap_secret(db(), slot)).public_key();
}

// Every call restores a separate object from the row, so what a test does to one is not seen by
// the next unless it is stored.
DeviceIdentity RecipientProfile::identity(std::string_view slot) {
  auto row = MUST(messenger_store::get_crypto_identity(db(), slot));
  if (!row) std::abort();
  return MUST(DeviceIdentity::deserialize(row->private_blob.view()));
}

base::Bytes PeerSender::pin(bool with_ed25519) const {
  messenger_crypto::IdentityPublicKey key = identity.public_key();
  if (!with_ed25519) key.ed25519_b64.clear();
  return base::to_bytes(wire_json::to_json(key));
}

messenger_crypto::OpeningKeyField PeerSender::opening_key() const {
  return identity.opening_key_field(wrap.public_key());
}

void PeerSender::start_session(const PrekeyBundle& bundle) {
  session_.emplace(MUST(messenger_crypto::start_outbound_session(identity, bundle)));
  // Kept for send(), which needs it whenever options.wrapped is set.
  recipient_wrap_ = bundle.envelope_key;
}

// The plaintext is dropped; only the change in the session's state matters here.
void PeerSender::hear(base::ByteView reply_text) { MUST(session_->decrypt(reply_text)); }

base::Bytes PeerSender::encrypt(base::ByteView frame) {
  return MUST(session_->try_encrypt(messenger_crypto::PlainMessage(frame)));
}

messenger_relay_protocol::Envelope PeerSender::send(std::string_view id, base::ByteView payload,
                                                    const SendOptions& options) {
  std::optional<messenger_crypto::OpeningKeyField> field;
  if (options.opening_key) field = opening_key();
  // With id "e1" and bound_to "e2" the header still says "e1" while the frame is bound to "e2",
  // which gives a test a mismatch to detect.
  const std::string bound_to = options.bound_to.value_or(std::string(id));
  const base::Bytes frame = messaging::pad_bound(base::as_bytes(bound_to), payload, field);
  base::Bytes record = olm_record(encrypt(frame));
  // The wrap goes on last, around the finished record, so an unwrapped envelope carries that same
  // record bare.
  if (options.wrapped) record = wrapped_for(*recipient_wrap_, record);
  return relay_envelope(id, std::move(record), options.mailbox);
}

base::Bytes olm_record(base::ByteView message_text) {
  return base::to_bytes(wire_json::to_json(messenger_crypto::EncryptedEnvelope{
      .sealed = base::Bytes(message_text.begin(), message_text.end())}));
}

base::Bytes wrapped_for(const wrap::WrapPublicKey& recipient, base::ByteView inner) {
  return MUST(wrap::wrap(recipient, inner));
}

messenger_relay_protocol::Envelope relay_envelope(std::string_view id, base::Bytes sealed_blob,
                                                  std::string_view mailbox) {
  messenger_relay_protocol::Envelope envelope;
  envelope.header.protocol_version = messaging::kEnvelopeProtocolVersion;
  envelope.header.suite_id = messaging::kEnvelopeSuiteId;
  envelope.header.envelope_id = std::string(id);
  envelope.header.recipient_mailbox = std::string(mailbox);
  envelope.header.nonce = base::Bytes(8, 0x42);
  // The size is taken before the blob is moved into the payload below; read afterwards it would no
  // longer be the blob's.
  envelope.header.size_bucket = messenger_relay_protocol::size_bucket(sealed_blob.size());
  envelope.header.ttl_secs = 3600;
  envelope.payload.sealed_blob = std::move(sealed_blob);
  return envelope;
}

std::string tagged_id(std::string_view id, std::string_view device_tag) {
  return std::string(id).append("#").append(device_tag);
}

base::Bytes foreign_wrap(base::ByteView inner) {
  // The secret is a temporary that is gone when the statement ends, so no test can unwrap the
  // result.
  return wrapped_for(wrap::WrapSecret::generate().public_key(), inner);
}

base::Bytes junk(size_t size) {
  base::Bytes out(size, 0x5a);
  const std::string_view head = "junk";
  // The copy is cut to the size asked for: junk(2) is "ju", and junk(6) is "junk" followed by two
  // 0x5a bytes.
  std::copy_n(head.begin(), std::min(size, head.size()), out.begin());
  return out;
}

messenger_relay_protocol::Envelope cover_of(messenger_store::EncryptedDb& recipient_db,
                                            std::string_view mailbox) {
  return MUST(cover::cover_envelope(recipient_db, mailbox));
}

messenger_relay_protocol::Envelope cover_beginning_as_a_wrap(
    messenger_store::EncryptedDb& recipient_db, bool as_a_wrap) {
  // Ten thousand misses in a row happen once in about 10^17 draws.
  for (int attempt = 0; attempt < 10'000; ++attempt) {
    auto cover = cover_of(recipient_db);
    // Comparing the match with the flag serves both requests: true waits for the version byte,
    // false takes the first cover that starts with anything else.
    if ((cover.payload.sealed_blob[0] == wrap::kVersion) == as_a_wrap) return cover;
  }
  base::fatal("no cover drawn with the first byte asked for");
}

void fill_prefix(TrustProfile& profile, std::string_view prefix, int count) {
  // The recursion counts up from 1 and stops at count: for 3, the row 2 still yields 3, and 3
  // yields nothing more.
  profile.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                  std::to_string(count) +
                  ") INSERT INTO security_state(key, value) SELECT '" + std::string(prefix) +
                  "fill-' || i, x'01' FROM n");
}

}  // namespace messenger_app::testing
