// Small texts of the registration module: hex both ways, blob values read as UTF-8 text (a
// lenient reading that treats every fault as absence, and a strict one that says what went
// wrong), and the clock in whole seconds. Pure functions apart from the store reads, which run
// on the handle's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::registration {

// Two lower-case hex digits per byte.
std::string hex(base::ByteView bytes);
// Digits of either case; nothing for an odd length or a pair that is no hex number.
std::optional<base::Bytes> unhex(std::string_view text);

// The stored value as it is; nothing when absent, not UTF-8 or unreadable.
std::optional<std::string> blob_str(messenger_store::EncryptedDb& db, std::string_view key);
// The stored value trimmed; empty when absent; "{key}: не UTF-8", or the key, ": " and the store
// error's debug text, when it cannot be had.
base::Result<std::string, std::string> blob_str_strict(messenger_store::EncryptedDb& db,
                                                       std::string_view key);

// Unix time in whole seconds; 0 before 1970.
uint64_t now_secs();

}  // namespace messenger_app::registration
