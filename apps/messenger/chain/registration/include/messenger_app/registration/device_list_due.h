// The "device list due" mark ("device_list_due" in the profile's key-value table): this device
// changed the account's signed device list but could not queue its publication (no worker, no
// relay known, a rotation recovery pending), so the worker's next sync publishes the list. It
// outlives a restart, so an unlinked device cannot stay in the published list for good. Free
// functions on a borrowed profile database, on that database's thread; the mark is read and
// cleared in one transaction, so a change marked while a publication runs is not lost.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::registration {

inline constexpr std::string_view kDeviceListDueKey = "device_list_due";

// Sets the mark to a new value (one more than the last); the store's error in its debug form.
base::Result<void, std::string> mark_device_list_due(messenger_store::EncryptedDb& db);
// The mark's value; nothing when no publication is due or the mark cannot be read.
std::optional<uint64_t> device_list_due(messenger_store::EncryptedDb& db);
// Clears the mark when it still holds `seen`, the value read before the list was published; a
// mark set again since then stays.
base::Result<void, std::string> clear_device_list_due(messenger_store::EncryptedDb& db,
                                                      uint64_t seen);

}  // namespace messenger_app::registration
