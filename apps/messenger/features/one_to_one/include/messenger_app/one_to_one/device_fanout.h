// The device fan-out of a one-to-one message: when the contact has a signed device list, every
// listed device gets a sealed copy of its own (marked for the device, under a fresh copy id, in
// that device's session, wrapped for its envelope key) on the send mailbox's swarm, and the
// per-device write outcomes fold into the message's delivery state and its chat row. Each
// device's advanced session is saved before its copy is written, so a stop or a store error
// never leads to a second copy under the same message key. Blocking calls on the messaging
// worker's thread with its store handle; a raised stop ends the fan-out between devices (the
// copy in flight abandoned) and no chat row is written after it.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "messenger_app/delivery/swarm_clients.h"
#include "messenger_app/messaging/chat_status.h"
#include "messenger_app/messaging/history.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_app/registration/account_devices.h"
#include "messenger_app/swarm_write/kept_sealed_send.h"
#include "messenger_crypto/device_identity.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_relay_protocol/mailbox.h"
#include "messenger_store/encrypted_db.h"
#include "relay_receipts/write_quorum.h"

namespace messenger_app::messaging {

// The longest text a device copy carries: its device mark adds 21 bytes to the sealed limit's
// payload.
inline constexpr size_t kMaxFanoutText = 16189;
// The copy markers ("envout:" and the copy id) kept, the newest first.
inline constexpr int64_t kCopyMarkersKept = 16384;

// The message's state from the devices' states in list order: Failed when none was taken
// (AcceptedByRelay or Degraded; an empty list included), AcceptedByRelay when every one was
// accepted, else Degraded.
ChatStatus fanout_send_status(std::span<const ChatStatus> devices);

// What the copy marker holds for one copy.
std::string copy_marker_value(std::string_view message_id, std::string_view device_tag);

// Writes one copy's request to the swarm, recording the storage receipts in `quorum`; gives the
// number of relays that took it without a counted receipt.
using CopyWriter = std::function<uint64_t(const messenger_relay_protocol::EnqueueRequest& request,
                                          relay_receipts::WriteQuorum& quorum)>;

// enqueue_over_swarm over the relays, for every copy of one fan-out.
CopyWriter swarm_copy_writer(std::span<const messenger_relay_client::RelayClient> relays,
                             messenger_store::EncryptedDb& db, std::stop_token stop = {});

// The fan-out of `send.plaintext` to `devices` on `send.recipient_mailbox`: each copy lives
// `term` seconds, goes out through `write` and counts the storage receipts of `relay_keys`;
// `relays` serve the set-up of a device session. TextTooLong over kMaxFanoutText;
// ContactNotTrusted (row "Failed") for a blocked, pending or changed contact; Store or Crypto
// end the fan-out (copies written so far stay out, no row). A device whose session cannot be
// set up, whose bundle has no envelope key or whose copy cannot be sealed counts Failed.
// Otherwise the state of fanout_send_status and the row in that state, unless `send.record_row`
// is off (a copy for a device the message had not reached, whose row stands).
Result<ChatStatus> send_fanout_with_term(
    std::span<const RelayKey> relay_keys, messenger_store::EncryptedDb& db,
    const messenger_crypto::DeviceIdentity& own,
    const messenger_relay_client::TransportConfig& transport, const SwarmSend& send,
    std::span<const registration::SendTarget> devices, const HistoryKey& history_key,
    std::span<const messenger_relay_client::RelayClient> relays, uint32_t term,
    const CopyWriter& write, std::stop_token stop = {});

}  // namespace messenger_app::messaging
