/*
 * Turns a mirror record into a sealed payload and back. Sealing writes the JSON text, pads it into
 * a frame, seals the frame and puts the magic in front; parsing takes these steps in reverse and
 * gives up at the first that fails.
 */
#include "messenger_app/multidevice/mirror_record.h"

#include <algorithm>

#include "base/canonical.h"
#include "core_crypto/device_pairing.h"
#include "messenger_app/messaging/padded_frame.h"

namespace messenger_app::multidevice {

base::Bytes record_payload(const MirrorRecord& record, std::span<const uint8_t, 32> sync_key) {
  const std::string json = wire_json::to_json(record);
  const base::Bytes frame = messaging::pad_to_bucket(base::as_bytes(json));
  base::Bytes sealed = core_crypto::device_pairing::seal(sync_key, frame);
  base::Bytes out(kMirrorMagic.size() + sealed.size());
  std::ranges::copy(kMirrorMagic, out.begin());
  std::ranges::copy(sealed, out.begin() + kMirrorMagic.size());
  return out;
}

std::optional<MirrorRecord> parse_record(base::ByteView sealed,
                                         std::span<const uint8_t, 32> sync_key) {
  if (sealed.size() < kMirrorMagic.size() ||
      base::as_text(sealed.first(kMirrorMagic.size())) != kMirrorMagic) {
    return std::nullopt;
  }
  auto frame = core_crypto::device_pairing::open(sync_key, sealed.subspan(kMirrorMagic.size()));
  // The frame starts with a four-byte big-endian text length, so anything shorter cannot be read.
  if (!frame || frame->size() < 4) return std::nullopt;
  // In 64 bits, so that a length field near 2^32 cannot wrap past the check.
  const uint64_t length = base::load_be32(frame->data());
  // A 256-byte frame allows a length of at most 252; bytes after the text are padding and are not
  // parsed.
  if (length + 4 > frame->size()) return std::nullopt;
  auto record = wire_json::from_json<MirrorRecord>(base::ByteView(frame->data() + 4, length));
  if (!record) return std::nullopt;
  return std::move(record).value();
}

}  // namespace messenger_app::multidevice
