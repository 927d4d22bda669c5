// The user's self-hosted relay: the base URL of a relay the user runs, kept in the profile's
// key-value store. It stands in only where swarm resolution finds no relay source at all.
// Functions on the caller's store handle; the handle's thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::relay_bootstrap {

inline constexpr std::string_view kSelfHostRelayKey = "self_host_relay_v1";

// Stores the base trimmed; a blank base clears the setting. Fails with the store error's debug
// text.
base::Result<void, std::string> set_self_host_relay(messenger_store::EncryptedDb& db,
                                                    std::string_view base);
// The stored base when it is valid UTF-8 and not blank; every problem reads as none.
std::optional<std::string> self_host_relay(messenger_store::EncryptedDb& db);

}  // namespace messenger_app::relay_bootstrap
