// The dispatch of one decrypted one-to-one plaintext by its payload magic, once it is staged:
// receipts move outgoing rows to "Acked", self echoes become outgoing rows, pair roots are
// adopted, contact cards teach a mailbox (and the account key of a contact with several
// devices), call signals go to the call inbox, MLS controls and group payloads reach their
// handlers, and everything else is a visible message whose pending attachments are fetched and
// whose delivery receipt is sent. Replaying a staged envelope is
// safe: every branch checks what is already stored before it writes. Runs on the messaging
// worker's thread with the worker's store connection, one envelope at a time; it waits only in
// the attachment retry and the receipt send.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "messenger_app/groups/payloads.h"
#include "messenger_app/messaging/history.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_app/messaging/session_cache.h"
#include "messenger_crypto/session.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

// How often a snapshot that waits for the key that signed it is left staged before it is done
// with: the letter with that key comes some polls later at most.
inline constexpr uint32_t kSnapshotWaits = 30;

// What a removal-proposal handler made of a plaintext.
enum class GroupProposalOutcome : uint8_t {
  NotAProposal,  // no "\0TGRPR2\0" magic: the dispatch goes on
  Accepted,
  RefusedOrIgnored,  // unreadable, no proposal, too many members
  Wait,              // another membership change of the group is pending: replayed later
};

// The handlers of the group, MLS and attachment subsystems, which the features above the
// pipeline fill (inbound_handlers/poll_handlers.h), and the receipt send (the real one unless
// replaced). An empty handler leaves its payloads as the safe default says: an MLS control or a
// distribution stays staged, a proposal waits, a snapshot, an attachment retry and a receipt do
// nothing.
struct InboundHandlers {
  // With send_recipient_ack as the receipt send and no other handler.
  InboundHandlers();

  // Applies a control and queues the control items it owes the group's members, both inside the
  // dispatch's open transaction, so that a crash after the commit cannot lose the items; false
  // rolls it back and the control is tried again by the next recovery.
  std::function<bool(messenger_store::EncryptedDb& db, base::ByteView plain,
                     std::string_view contact_id,
                     std::optional<std::string_view> contact_mailbox)>
      apply_mls_ctrl;
  // Verifies and stores a sender-key distribution inside the dispatch's open transaction.
  std::function<Result<void>(messenger_store::EncryptedDb& db, std::string_view account_mailbox,
                             std::string_view contact_id, const groups::GroupDist& distribution)>
      accept_distribution;
  std::function<Result<GroupProposalOutcome>(messenger_store::EncryptedDb& db, base::ByteView plain,
                                             std::string_view account_mailbox,
                                             std::string_view contact_id)>
      handle_group_proposal;
  // Applies an owner snapshot; false when it waits for the key that signed it. Such a snapshot
  // stays staged for the next recoveries, until the letters sent after it (the owner's group
  // keys, with the binding that names that key) are in, at most kSnapshotWaits times; a
  // snapshot refused for any other reason is done with.
  std::function<bool(messenger_store::EncryptedDb& db, base::ByteView plain,
                     std::string_view account_mailbox, std::string_view contact_id)>
      handle_group_snapshot;
  // Retries the chat's pending attachment downloads (all chats without one).
  std::function<Result<void>(messenger_store::EncryptedDb& db, const HistoryKey& history_key,
                             messenger_relay_client::RelayClient* direct,
                             const std::optional<std::filesystem::path>& attachments_dir,
                             std::optional<std::string_view> chat_id, std::stop_token stop)>
      retry_attachments;
  // Sends the delivery receipt of `message_id` sealed in `session` to the contact's `device`
  // that sent it; its outcome is not used.
  std::function<void(
      messenger_store::EncryptedDb& db, const messenger_relay_client::TransportConfig& transport,
      messenger_crypto::MessengerSession& session, std::string_view contact_id,
      std::string_view device, const HistoryKey& history_key, std::string_view message_id,
      std::stop_token stop)>
      send_recipient_ack;
};

// A chat row that a dispatch stored or changed: a visible message taken in, a copy of a send of
// the account's other devices, an outgoing row that a receipt acknowledged. The caller of a
// round collects them so that the interface can show those rows without reading whole chats.
struct StoredRow {
  std::string chat_id;
  std::string message_id;
  bool operator==(const StoredRow&) const = default;
};

// What a decryption batch hands every dispatch of its envelopes.
struct InboundBatch {
  messenger_store::EncryptedDb& db;
  const HistoryKey& history_key;
  std::string account_mailbox;                            // "my_mailbox", empty when there is none
  messenger_relay_client::RelayClient* direct = nullptr;  // none when polled over onion
  const messenger_relay_client::TransportConfig* transport = nullptr;
  std::optional<std::filesystem::path> attachments_dir;
  const InboundHandlers& handlers;
  std::stop_token stop;
  // The worker's session cache, when the batch runs inside a job that lent it: a contact whose
  // session the batch saves loses its entry.
  SessionCache* sessions = nullptr;
  // Where the dispatches note the rows they store or change, in that order; none when the
  // caller does not collect them.
  std::vector<StoredRow>* stored = nullptr;
};

// One decrypted envelope.
struct DecryptedInbound {
  std::string_view contact_id;  // "self-devices" for the account's other devices
  std::string_view chat_id;
  std::string_view envelope_id;
  base::ByteView plain;  // after the inner frame, beginning with its payload magic
  // The session that decrypted it and the contact's device it is with ("primary", or a device
  // of the contact's signed list), for the delivery receipt.
  messenger_crypto::MessengerSession* session = nullptr;
  std::string_view device;
};

// Dispatches the envelope. Appends its id to `handled` once it is finished with (the caller
// then acknowledges and finishes the staged row) and a visible message's plaintext to
// `delivered`. Success without `handled` leaves the staged row for the next recovery. Store for
// a failed read that decides a branch or a failed transaction; a failing distribution, proposal,
// attachment retry or ack-wait step gives its own error. Either way nothing is marked handled.
Result<void> handle_decrypted_inbound(const InboundBatch& batch, const DecryptedInbound& inbound,
                                      std::vector<base::Bytes>& delivered,
                                      std::vector<std::string>& handled);

}  // namespace messenger_app::messaging
