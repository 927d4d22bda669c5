// This device's own entry in the account's device list: added, or refreshed when its prekey
// header changed, and signed with the account key. A function on the borrowed profile
// database; the database's thread.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "messenger_app/registration/account_devices.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::registration {

// The label of the own entry when the caller gives none.
inline constexpr std::string_view kOwnDeviceLabel = "Это устройство";

// Refused with "identity-rotation-pending" while a rotation recovery is pending (or its marker
// cannot be read), and with kDeviceUnlinkedText on a device the account dropped
// (device_link_state.h). The list unchanged and nothing stored when the own entry already carries the
// current header of the "primary" account; otherwise the entry (platform "linux", `label` or
// kOwnDeviceLabel, the current time) replaces the own one in place or is appended ("device list
// full (max 5)" for a sixth device), and the signed list is stored together with the noted
// device set.
base::Result<DeviceList, std::string> ensure_self_device(messenger_store::EncryptedDb& db,
                                                         std::string_view label);

}  // namespace messenger_app::registration
