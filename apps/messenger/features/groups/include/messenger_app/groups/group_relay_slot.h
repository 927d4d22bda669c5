// A group's relay slot as this device keeps it: the descriptor it last made for the group
// (its pin, raised in version by every new one, whether or not its upload succeeded), the
// group's relay address taken from it, and the upload to the relay. Errors are plain texts
// that the group commands hand to the interface. The pin operations use the caller's
// database on its thread; the upload blocks its caller and holds no database.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_registration/group_relay.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::groups {

// "group_relay_pin:{group_id}", the JSON text of the latest descriptor.
std::string group_relay_pin_key(std::string_view group_id);

// The pinned descriptor; nothing when absent, unreadable or not a descriptor.
std::optional<messenger_registration::group_relay::GroupRelayDescriptor> load_group_relay_pin(
    messenger_store::EncryptedDb& db, std::string_view group_id);

// The pinned descriptor's primary endpoint, untrimmed; nothing without one.
std::optional<std::string> group_relay_endpoint(messenger_store::EncryptedDb& db,
                                                std::string_view group_id);

// A new descriptor signed by the account identity of the current rotation, one version above
// the pin (1 without a readable pin, never past 2^64-1), pinned and returned as JSON bytes.
// A failed write keeps the previous pin.
base::Result<base::Bytes, std::string> build_and_pin_group_relay(
    messenger_store::EncryptedDb& db, std::string_view group_id, base::ByteView relay_pubkey,
    std::vector<std::string> endpoints);

// Uploads descriptor bytes to the group slot of the relay at `base`, under the pin rules of
// every relay client of the messaging core; not retried. "Malformed" for any answer outside
// 2xx, "RelayUnavailable" when none arrives, or the text of why no client could be built.
base::Result<void, std::string> publish_group_relay(
    base::ByteView descriptor, std::string_view group_id, std::string_view base,
    const messenger_relay_client::TransportConfig& transport, std::stop_token stop = {});

}  // namespace messenger_app::groups
