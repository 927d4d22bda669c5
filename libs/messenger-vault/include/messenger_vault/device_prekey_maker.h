// Prekey maintenance's key maker over a device identity: signed prekeys from its fallback keys,
// one-time prekeys from its one-time keys. Borrows the identity, which must outlive it; one
// caller at a time, as the identity itself.
#pragma once

#include "messenger_crypto/device_identity.h"
#include "messenger_crypto/prekeys.h"
#include "messenger_vault/prekey_state.h"

namespace messenger_vault::prekey {

class DevicePrekeyMaker final
    : public PrekeyMaker<messenger_crypto::SignedPrekey, messenger_crypto::OneTimePrekey> {
 public:
  explicit DevicePrekeyMaker(messenger_crypto::DeviceIdentity& identity) : identity_(identity) {}

  // Nothing when the identity fails to make one.
  std::optional<messenger_crypto::SignedPrekey> make_signed_prekey() override;
  std::vector<messenger_crypto::OneTimePrekey> make_one_time_prekeys(uint32_t count) override;

 private:
  messenger_crypto::DeviceIdentity& identity_;
};

}  // namespace messenger_vault::prekey
