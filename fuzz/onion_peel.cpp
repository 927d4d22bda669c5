// Fuzz target: the relay peeling the onion layer addressed to it. The first byte chooses
// whether the rest is peeled as it stands, or sealed first as a layer to this relay (a final
// layer with the rest padded, or a forward layer whose next hop is the first `byte % 64` bytes
// of the rest), which must then peel to exactly what was sealed.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <variant>

#include "messenger_registration/onion.h"
#include "messenger_relay_server/onion_layers.h"

namespace {

using core_crypto::device_pairing::PairingKey;
namespace onion = messenger_registration::onion;

const PairingKey& relay_key() {
  static const PairingKey key = [] {
    std::array<uint8_t, 32> secret;
    secret.fill(0x5a);
    return PairingKey::from_secret_bytes(secret);
  }();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  base::ByteView rest(data + 1, size - 1);
  if (!(data[0] & 0x80)) {
    (void)messenger_relay_server::peel_keep_secret(relay_key(), rest);
    return 0;
  }
  size_t next_size = std::min<size_t>(data[0] & 0x3f, rest.size());
  base::ByteView next = rest.first(next_size);
  base::ByteView inner = rest.subspan(next_size);
  // A final layer carries a padded payload, as a sender wraps it.
  base::Bytes sealed_inner =
      next.empty() ? onion::pad_payload(inner) : base::Bytes(inner.begin(), inner.end());
  auto sealed = onion::seal_layer_keep(relay_key().public_bytes(), next, sealed_inner);
  if (!sealed) std::abort();
  auto peeled = messenger_relay_server::peel(relay_key(), sealed->layer);
  if (!peeled) std::abort();
  if (next.empty()) {
    auto* terminal = std::get_if<messenger_relay_server::PeeledTerminal>(&*peeled);
    if (!terminal || terminal->payload != base::Bytes(inner.begin(), inner.end())) std::abort();
  } else {
    auto* forward = std::get_if<messenger_relay_server::PeeledForward>(&*peeled);
    if (!forward || forward->next_hop != base::Bytes(next.begin(), next.end()) ||
        forward->inner != base::Bytes(inner.begin(), inner.end())) {
      std::abort();
    }
  }
  return 0;
}
