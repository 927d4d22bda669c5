// The account's signed device list of a profile edited as the account's other devices would, for
// the desktop's tests that start a profile with more devices than its own or one the account
// dropped, and the account key they check what the profile signed against. Each edit is signed
// with the profile's account key and stored as the core stores a list that arrived. Synchronous on
// the test's thread, under the lock that guards the profile.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "core_crypto/signatures.h"
#include "messenger_app/face/devices.h"
#include "messenger_app/face/profile.h"

namespace messenger_app::face::testing {

// The account identity's public key at the profile's compartment and rotation.
base::Result<core_crypto::signatures::PublicKey, std::string> account_public_key(Profile& profile);

// `entry` added to the account's list, as a computer linked elsewhere adds itself.
base::Result<void, std::string> add_account_device(Profile& profile, const DeviceEntry& entry);

// The account's list `versions_later` versions on, signed, stored as the account's list that
// dropped this device (which marks it unlinked); the list as the page reads it.
base::Result<DeviceList, std::string> store_unlinking_list(Profile& profile,
                                                           uint64_t versions_later);

}  // namespace messenger_app::face::testing
