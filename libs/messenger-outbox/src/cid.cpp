#include "messenger_outbox/cid.h"

#include "base/canonical.h"
#include "base/encoding.h"
#include "blake3/blake3.h"

namespace messenger_outbox {

OpaqueId OpaqueId::from_keyed_blinding(std::span<const uint8_t, 32> hash) {
  return OpaqueId(base::to_hex(hash));
}

std::string compute_cid(const MessageInput& letter) {
  std::array<uint8_t, 8> number{};
  auto u64 = [&](uint64_t value) {
    base::store_be64(number.data(), value);
    return base::ByteView(number);
  };
  constexpr uint8_t kZero[1] = {0};
  blake3::Hasher h;
  h.update(base::as_bytes("tavrin-outbox-cid-v1")).update(kZero);
  h.update(base::as_bytes(letter.conversation_id)).update(kZero);
  h.update(base::as_bytes(letter.secondary_id)).update(kZero);
  h.update(u64(letter.counter));
  h.update(letter.extra);
  h.update(u64(letter.body.size())).update(letter.body);
  return base::to_hex(h.finalize());
}

}  // namespace messenger_outbox
