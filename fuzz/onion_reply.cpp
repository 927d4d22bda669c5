// Fuzz target: the layered onion reply and its padded frames. The first byte picks one to
// three hop keys and whether the rest is opened as a reply as it stands, or sealed as an
// answer behind those hops first, which must then open to exactly that answer.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "messenger_registration/onion.h"

namespace {

namespace onion = messenger_registration::onion;

std::vector<onion::HopSecret> hop_keys(size_t count) {
  std::vector<onion::HopSecret> keys;
  for (size_t i = 0; i < count; ++i) {
    std::array<uint8_t, onion::kKeySize> bytes;
    bytes.fill(uint8_t(0x11 * (i + 1)));
    keys.emplace_back(std::span<const uint8_t, onion::kKeySize>(bytes));
  }
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto keys = hop_keys(data[0] % onion::kMaxHops + 1);
  base::ByteView rest(data + 1, size - 1);
  if (data[0] & 0x80) {
    base::Bytes reply(rest.begin(), rest.end());
    for (size_t i = keys.size(); i-- > 0;) {
      auto sealed = onion::seal_reply_layer(keys[i].view(), reply);
      if (!sealed) std::abort();
      reply = std::move(*sealed);
    }
    auto opened = onion::open_reply(keys, reply);
    if (!opened || *opened != base::Bytes(rest.begin(), rest.end())) std::abort();
  } else {
    (void)onion::open_reply(keys, rest);
    (void)onion::unpad_payload(rest);
  }
  return 0;
}
