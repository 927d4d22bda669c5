/*
 * Packs payloads into frames rounded up to a size bucket, so that a frame's size gives away the
 * bucket rather than the exact length, and unpacks bound ones. A frame holds a four-byte
 * big-endian length, the payload, an optional opening key field and zeros. A bound payload adds a
 * magic and the envelope ID before the plaintext. Both readers go through read_bound; only
 * bound_plain compares the ID.
 */
#include "messenger_app/messaging/padded_frame.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/canonical.h"
#include "messenger_relay_protocol/size_bucket.h"

namespace messenger_app::messaging {

namespace {

constexpr size_t kBoundHead = kBoundMagic.size() + 2;

// The frame for a payload of `length` bytes whose first bytes `write` fills in place.
template <class Write>
base::Bytes frame_of(size_t length, const std::optional<messenger_crypto::OpeningKeyField>& field,
                     Write&& write) {
  if (length > std::numeric_limits<uint32_t>::max()) base::fatal("padded frame: payload length");
  // The overhead is added with or without a field, so the field's presence does not change the
  // frame's size.
  const size_t least = length + kFrameOverhead;
  // The outer max keeps room for the content even if the bucket comes out smaller than `least`.
  base::Bytes frame(std::max<size_t>(messenger_relay_protocol::size_bucket(least), least), 0);
  base::store_be32(frame.data(), uint32_t(length));
  write(frame.data() + 4);
  if (field) std::copy(field->begin(), field->end(), frame.begin() + 4 + length);
  return frame;
}

// Both views point into the frame, so they are valid only as long as it is.
struct BoundView {
  base::ByteView id;
  base::ByteView plaintext;
};

std::optional<BoundView> read_bound(base::ByteView frame) {
  if (frame.size() < 4) return std::nullopt;
  // Held in 64 bits so that adding 4 to the largest 32-bit length cannot wrap past the size check.
  const uint64_t length = base::load_be32(frame.data());
  if (length + 4 > frame.size() || length < kBoundHead) return std::nullopt;
  base::ByteView payload = frame.subspan(4, length);
  if (base::as_text(payload.first(kBoundMagic.size())) != kBoundMagic) return std::nullopt;
  const uint64_t id_length = uint64_t(payload[8]) << 8 | payload[9];
  // An empty ID is refused, and the ID must end within the stated length, not merely within the
  // frame.
  if (id_length == 0 || kBoundHead + id_length > length) return std::nullopt;
  return BoundView{payload.subspan(kBoundHead, id_length), payload.subspan(kBoundHead + id_length)};
}

}  // namespace

base::Bytes pad_with_opening_key(base::ByteView payload,
                                 const std::optional<messenger_crypto::OpeningKeyField>& field) {
  return frame_of(payload.size(), field, [&](uint8_t* out) {
    if (!payload.empty()) std::memcpy(out, payload.data(), payload.size());
  });
}

base::Bytes pad_to_bucket(base::ByteView payload) {
  return pad_with_opening_key(payload, std::nullopt);
}

base::Bytes pad_bound(base::ByteView envelope_id, base::ByteView plaintext,
                      const std::optional<messenger_crypto::OpeningKeyField>& field) {
  if (envelope_id.size() > 0xFFFF) base::fatal("envelope ID length");
  // With an eight-byte magic, a 3-byte ID and 5 bytes of plaintext give 10 + 3 + 5 = 18.
  const size_t length = kBoundHead + envelope_id.size() + plaintext.size();
  return frame_of(length, field, [&](uint8_t* out) {
    std::memcpy(out, kBoundMagic.data(), kBoundMagic.size());
    out[8] = uint8_t(envelope_id.size() >> 8);
    out[9] = uint8_t(envelope_id.size());
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!envelope_id.empty()) std::memcpy(out + kBoundHead, envelope_id.data(), envelope_id.size());
    if (!plaintext.empty()) {
      std::memcpy(out + kBoundHead + envelope_id.size(), plaintext.data(), plaintext.size());
    }
  });
}

std::optional<base::Bytes> bound_plain(base::ByteView frame, base::ByteView expected_id) {
  std::optional<BoundView> bound = read_bound(frame);
  // Sizes are compared first because std::equal reads as many bytes from expected_id as the bound
  // ID has.
  if (!bound || bound->id.size() != expected_id.size() ||
      !std::equal(bound->id.begin(), bound->id.end(), expected_id.begin())) {
    return std::nullopt;
  }
  return base::Bytes(bound->plaintext.begin(), bound->plaintext.end());
}

std::optional<base::Bytes> unpad_plain(base::ByteView frame) {
  std::optional<BoundView> bound = read_bound(frame);
  if (!bound) return std::nullopt;
  return base::Bytes(bound->plaintext.begin(), bound->plaintext.end());
}

}  // namespace messenger_app::messaging
