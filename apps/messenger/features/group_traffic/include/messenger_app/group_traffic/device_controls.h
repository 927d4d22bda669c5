// Group payloads that travel over the one-to-one channel (sender-key distributions, owner
// snapshots, removal proposals) go to devices, not accounts: every device of a member's signed
// device list, or every other device of the own account, gets a sealed copy of its own. Each
// copy is sealed once: the advanced Olm session and the copy's enqueue request are written in
// one immediate transaction before anything is sent, and a later attempt sends the stored copy
// byte for byte. Reached devices are entered in the caller's delivery record. Blocking calls on
// the messaging worker's thread with its store handle; every relay request takes the job's stop
// token, and once it is raised nothing more is written (the call answers Relay
// (RelayUnavailable)).
#pragma once

#include <cstdint>
#include <span>
#include <stop_token>
#include <string_view>

#include "base/bytes.h"
#include "messenger_app/groups/delivered.h"
#include "messenger_app/groups/member_relays.h"
#include "messenger_app/messaging/history.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_app/registration/account_devices.h"
#include "messenger_crypto/device_identity.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_relay_protocol/mailbox.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

// "group_device_out:" and the device envelope id: a prepared copy's enqueue request as JSON.
// Only the newest kGroupDeviceCopiesKept stay.
inline constexpr std::string_view kGroupDeviceCopyPrefix = "group_device_out:";
inline constexpr int64_t kGroupDeviceCopiesKept = 16384;
// The chat id the send gate is asked about for a device copy.
inline constexpr std::string_view kGroupDeviceControlChat = "group-keys:v2";

// The name of `payload`'s copy for one device of `origin`: the same on every attempt.
std::string group_device_envelope_id(const HistoryKey& history_key, std::string_view origin,
                                     std::string_view member_mailbox,
                                     const registration::SendTarget& device,
                                     base::ByteView payload);

// The enqueue request of `payload`'s copy for `device` into `member_mailbox`: the stored one
// when it was prepared before, else sealed now in the device's session (the stored one while
// it may send, else a new one set up from `clients`), with the own opening-key field while the
// session has heard nothing from the device. ContactNotTrusted for a closed send gate, Crypto
// for an unreadable bundle or session or a failed seal, RecipientHasNoEnvelopeKey for a bundle
// without an envelope key, the set-up's errors, Store for every store failure (a stored copy
// that does not read included).
Result<messenger_relay_protocol::EnqueueRequest> prepare_group_device_control(
    std::span<const messenger_relay_client::RelayClient> clients, std::string_view origin,
    std::string_view member_mailbox, const registration::SendTarget& device,
    base::ByteView payload, const messenger_relay_client::TransportConfig& transport,
    messenger_store::EncryptedDb& db, const messenger_crypto::DeviceIdentity& own,
    const HistoryKey& history_key, uint32_t ttl_secs, std::stop_token stop = {});

}  // namespace messenger_app::messaging

namespace messenger_app::groups::v2 {

enum class DeviceDeliveryOutcome : uint8_t { Incomplete = 0, Complete = 1, NoDeviceList = 2 };

// `payload` to every device of `origin` (a contact, or kSelfDevices) whose device entry
// `record` does not hold yet. NoDeviceList, with nothing asked, for a contact without an
// account key, and after asking for one whose account has no list yet; Complete once every device is recorded; Incomplete when a device stayed
// unreached, no device is listed, or onion mode finds no route. Store for every store failure
// (a device's other failures leave it unreached), own_identity's errors.
messaging::Result<DeviceDeliveryOutcome> send_device_controls_recorded(
    messenger_store::EncryptedDb& db, const MemberRelays& relays,
    const messaging::HistoryKey& history_key, Delivered& record, std::string_view origin,
    std::string_view member_mailbox, base::ByteView payload, std::stop_token stop = {});

}  // namespace messenger_app::groups::v2
