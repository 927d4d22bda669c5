// The own-device fan-out: after a message went to a contact, each of the account's other
// devices gets a copy (a self echo marked for that device, framed under a fresh copy id, sealed
// in the device's session under contact "self-devices" and wrapped for its envelope key),
// enqueued to the own mailbox on the own swarm's relays or, in ghost mode, along an onion route.
// Best effort and silent: a device that cannot be served is skipped. Blocking, on the borrowed
// profile database's thread; every relay request takes the caller's stop token, and once it is
// raised nothing more is written or sent.
#pragma once

#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "messenger_app/registration/account_devices.h"
#include "messenger_crypto/device_identity.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

inline constexpr std::string_view kSelfDevicesContact = "self-devices";

// `devices` are the account's other devices in device-list order (self_send_devices); `clients` the own swarm's
// relay clients. Each device's advanced session is saved before its copy is sent, so a copy
// that went out is never followed by one under the same message key; a device whose session
// cannot be saved gets no copy.
void self_fanout_with_term(std::span<const registration::SendTarget> devices,
                           std::span<const messenger_relay_client::RelayClient> clients,
                           std::string_view own_mailbox, std::string_view chat_id,
                           std::string_view message_id, base::ByteView plaintext,
                           const messenger_relay_client::TransportConfig& transport,
                           messenger_store::EncryptedDb& db,
                           const messenger_crypto::DeviceIdentity& own, std::stop_token stop = {});

}  // namespace messenger_app::messaging
