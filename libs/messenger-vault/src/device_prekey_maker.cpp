/*
 * Forwards both requests to the borrowed identity; a failed signed prekey becomes an empty
 * optional, on which PrekeyState::maintain keeps the current key and tries again later.
 */
#include "messenger_vault/device_prekey_maker.h"

namespace messenger_vault::prekey {

std::optional<messenger_crypto::SignedPrekey> DevicePrekeyMaker::make_signed_prekey() {
  auto signed_prekey = identity_.generate_signed_prekey();
  if (!signed_prekey) return std::nullopt;
  return std::move(signed_prekey).value();
}

std::vector<messenger_crypto::OneTimePrekey> DevicePrekeyMaker::make_one_time_prekeys(
    uint32_t count) {
  return identity_.generate_one_time_prekeys(count);
}

}  // namespace messenger_vault::prekey
