#include "messenger_app/cover/cover_envelope.h"

#include <algorithm>
#include <array>

#include "base/canonical.h"
#include "blake3/blake3.h"
#include "core_crypto/device_pairing.h"
#include "core_crypto/random.h"
#include "messenger_app/delivery/enqueue_requests.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/messaging/padded_frame.h"
#include "messenger_relay_protocol/size_bucket.h"

namespace messenger_app::cover {

namespace {
constexpr size_t kLengthField = 4;
}  // namespace

CoverKey cover_key(const messaging::BlindingKey& blinding_key) {
  blake3::Hasher hasher;
  hasher.update(base::as_bytes(kCoverKeyContext)).update(blinding_key.view());
  const blake3::Digest digest = hasher.finalize();
  return CoverKey(digest);
}

base::Bytes seal_cover(const messaging::BlindingKey& blinding_key) {
  base::Bytes data(kCoverMagic.size() + kCoverRandomBytes);
  std::copy(kCoverMagic.begin(), kCoverMagic.end(), data.begin());
  core_crypto::random::generate_random_bytes(
      std::span(data).subspan(kCoverMagic.size(), kCoverRandomBytes));
  const CoverKey key = cover_key(blinding_key);
  const base::Bytes padded = messaging::pad_with_opening_key(data, std::nullopt);
  return core_crypto::device_pairing::seal(key.view(), padded);
}

messaging::Result<messenger_relay_protocol::Envelope> cover_envelope(
    messenger_store::EncryptedDb& db, std::string_view mailbox) {
  const messaging::BlindingKey blinding_key = TRY(messaging::load_or_create_blinding_key(db));
  base::Bytes sealed = seal_cover(blinding_key);
  base::Bytes nonce(8);
  core_crypto::random::generate_random_bytes(nonce);
  std::array<uint8_t, 16> id;
  core_crypto::random::generate_random_bytes(id);

  messenger_relay_protocol::Envelope envelope;
  envelope.header.protocol_version = messaging::kEnvelopeProtocolVersion;
  envelope.header.suite_id = messaging::kEnvelopeSuiteId;
  envelope.header.envelope_id = messaging::hex_token(id);
  envelope.header.recipient_mailbox = std::string(mailbox);
  envelope.header.nonce = std::move(nonce);
  envelope.header.size_bucket = messenger_relay_protocol::size_bucket(sealed.size());
  envelope.header.ttl_secs = kCoverTtlSecs;
  envelope.payload.sealed_blob = std::move(sealed);
  return envelope;
}

bool is_cover(const messaging::BlindingKey& blinding_key, base::ByteView blob) {
  return is_cover_under(cover_key(blinding_key), blob);
}

bool is_cover_under(const CoverKey& key, base::ByteView blob) {
  const std::optional<base::Bytes> opened = core_crypto::device_pairing::open(key.view(), blob);
  if (!opened || opened->size() < kLengthField) return false;
  const uint64_t length = base::load_be32(opened->data());
  if (length < kCoverMagic.size() || length + kLengthField > opened->size()) return false;
  return std::equal(kCoverMagic.begin(), kCoverMagic.end(), opened->begin() + kLengthField);
}

}  // namespace messenger_app::cover
