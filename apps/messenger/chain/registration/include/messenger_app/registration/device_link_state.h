// Whether this device still belongs to its account, and which devices it removed from the
// account's signed list. Two entries of the profile's key-value table:
// - "device_unlinked": set, in the transaction that stores the list, when a newer signed list of
//   the account leaves this device out although the list it held named it with another device.
//   From then on this device publishes no device list and syncs no mirror, so a computer removed
//   from the account (lost or stolen) cannot add itself back. The value is the version of that
//   list as decimal text.
// - "device_list_removed": the 32-byte keys of the devices this device removed, one after the
//   other; another device's list that still names one of them does not bring it back.
// Free functions on a borrowed profile database, on that database's thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "core_crypto/signatures.h"
#include "messenger_app/registration/account_devices.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::registration {

inline constexpr std::string_view kDeviceUnlinkedKey = "device_unlinked";
inline constexpr std::string_view kRemovedDevicesKey = "device_list_removed";
// The refusal of everything an unlinked device no longer does.
inline constexpr std::string_view kDeviceUnlinkedText =
    "это устройство отвязано от аккаунта: другое устройство аккаунта убрало его из списка "
    "устройств, синхронизация с ним остановлена";

// Whether the mark is set. A mark that cannot be read counts as set: nothing goes out for the
// account while it is unknown.
bool device_unlinked(messenger_store::EncryptedDb& db);

// Whether `newer`, which replaces `held`, drops the device `own`: `held` names it together with
// another device and `newer` does not name it. A list that named this device alone was never
// joined with the account's other devices, so a newer one without it is simply joined.
bool drops_device(const DeviceList& held, const DeviceList& newer, base::ByteView own);

// Stores `list` (the account's list that dropped this device) with the changed device set noted
// and the mark set, in one transaction (joining the caller's) or not at all.
base::Result<void, std::string> store_unlinking(messenger_store::EncryptedDb& db,
                                                const DeviceList& list);

// The keys of the devices this device removed; none when the entry is missing or unreadable.
std::vector<base::Bytes> removed_devices(messenger_store::EncryptedDb& db);
// Adds `device_pubkey` to them (once), inside the caller's transaction when one is open.
base::Result<void, std::string> note_removed_device(messenger_store::EncryptedDb& db,
                                                    base::ByteView device_pubkey);
// Whether `list` names one of `removed`.
bool names_removed(const DeviceList& list, const std::vector<base::Bytes>& removed);
// Removes from `list` every device of `removed` that it names, each removal one version up and
// signed; whether the list changed.
bool drop_removed(DeviceList& list, const core_crypto::signatures::KeyPair& account,
                  const std::vector<base::Bytes>& removed);

}  // namespace messenger_app::registration
