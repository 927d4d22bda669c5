/*
 * Sends one plaintext to a contact's listed devices as a separately sealed copy for each, and
 * folds the states of the copies into one message state. The fan-out first checks size and trust,
 * then for each device finds or sets up a session, seals, saves the advanced session, and only
 * then hands the request to the CopyWriter. A device that cannot be served counts as Failed and
 * the next one is tried, while store errors and an unreadable stored session end the whole
 * fan-out. The chat row with the folded state is written last.
 */
#include "messenger_app/one_to_one/device_fanout.h"

#include <algorithm>
#include <optional>

#include "messenger_app/delivery/enqueue_requests.h"
#include "messenger_app/messaging/blinding_key.h"
#include "messenger_app/messaging/contact_trust.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/messaging/inner_payload.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/outbound/device_copy.h"
#include "messenger_app/outbound/send_gate.h"
#include "messenger_app/outbound/session_setup.h"
#include "messenger_app/swarm_write/swarm_write.h"
#include "messenger_crypto/prekey_bundle.h"
#include "messenger_store/chats.h"
#include "messenger_store/contacts.h"
#include "messenger_store/kv.h"
#include "messenger_store/message_keys.h"
#include "messenger_store/sessions.h"

namespace messenger_app::messaging {

namespace store = messenger_store;
using messenger_crypto::MessengerSession;
using messenger_relay_client::RelayClient;

namespace {

bool taken(ChatStatus status) {
  return status == ChatStatus::AcceptedByRelay || status == ChatStatus::Degraded;
}

// The device's session: the stored one unless it is missing or stale after a restore, then a
// new one. Nothing when no new one can be set up; Store or Crypto for a stored one that cannot
// be read or restored.
Result<std::optional<MessengerSession>> device_session(
    store::EncryptedDb& db, const messenger_crypto::DeviceIdentity& own,
    const messenger_relay_client::TransportConfig& transport, std::string_view contact_id,
    const registration::SendTarget& device, std::span<const RelayClient> relays,
    std::stop_token stop) {
  auto row = TRY(store::get_crypto_session(db, contact_id, device.device_fp));
  if (row && !row->stale_after_restore) {
    auto restored = MessengerSession::deserialize(row->session_blob.view(), "");
    if (!restored) return base::fail(MessagingError::Kind::Crypto);
    return std::optional(std::move(restored).value());
  }
  auto established = establish_to_device_via(relays, transport, db, own, contact_id,
                                             device.device_fp, device.prekey_bundle, stop);
  // An empty optional, not an error, so the fan-out counts this device as Failed and goes on to
  // the next.
  if (!established) return std::optional<MessengerSession>();
  return std::optional(std::move(established).value());
}

// The state of one device's copy, after its session was saved and its copy written; Failed for
// a device that could not be served. Store or Crypto end the fan-out.
Result<ChatStatus> send_device_copy(store::EncryptedDb& db,
                                    const messenger_crypto::DeviceIdentity& own,
                                    const messenger_relay_client::TransportConfig& transport,
                                    const SwarmSend& send, const SessionTrust& trust,
                                    const registration::SendTarget& device,
                                    std::span<const RelayKey> relay_keys,
                                    std::span<const RelayClient> relays, uint32_t term,
                                    const CopyWriter& write, std::stop_token stop) {
  auto session = TRY(device_session(db, own, transport, send.contact_id, device, relays, stop));
  if (!session) return ChatStatus::Failed;
  auto listed = messenger_crypto::PrekeyBundle::from_relay(device.prekey_bundle);
  // Returns before anything is sealed, so no step of the session is spent on a device that cannot
  // be given a copy.
  if (!listed || !listed->envelope_key) return ChatStatus::Failed;

  // Filled only until the session has received its first message; later copies are sealed with the
  // field empty.
  std::optional<messenger_crypto::OpeningKeyField> field;
  if (!session->has_received_message()) field = TRY(own_opening_key_field(db, own));
  // The same tag goes into the sealed plaintext and into the copy's marker.
  const std::string tag = device.device_fp.substr(0, kDeviceTagSize);
  // Each copy has an id of its own, while send.message_id is shared by them all; the marker stored
  // below leads from the one to the other.
  const std::string copy_id = envelope_id::fresh();
  auto sealed = seal_device_copy(*session, *listed->envelope_key, copy_id,
                                 mark_for_device(tag, send.plaintext), field);
  if (!sealed) return ChatStatus::Failed;

  // Sealing advanced the session, so the new state must be stored before a relay sees the copy.
  // Sent first and then not saved, the next send would start from the old state and use the same
  // message key again.
  TRY(save_device_session(db, send.contact_id, device.device_fp, *session, trust));
  (void)store::put_bounded_value(db, messenger_store::kCopyMarkerPrefix,
                                 std::string(messenger_store::kCopyMarkerPrefix) + copy_id,
                                 base::as_bytes(copy_marker_value(send.message_id, tag)),
                                 kCopyMarkersKept);

  const auto request = TRY(
      enqueue_request_for_sealed(db, send.recipient_mailbox, copy_id, std::move(*sealed), term));
  relay_receipts::WriteQuorum quorum(relay_keys, envelope_binding(request));
  // The copy is judged from two things: the receipts the writer put into the quorum and the count
  // it returned.
  const uint64_t unproven = write(request, quorum);
  return classify_write(quorum, unproven);
}

}  // namespace

// No devices gives Failed, because none_of holds for an empty list; all_of holds for it too, so
// testing that first would report AcceptedByRelay. For {AcceptedByRelay, Failed} one copy was
// taken but not all, which gives Degraded.
ChatStatus fanout_send_status(std::span<const ChatStatus> devices) {
  if (std::none_of(devices.begin(), devices.end(), taken)) return ChatStatus::Failed;
  if (std::all_of(devices.begin(), devices.end(),
                  [](ChatStatus s) { return s == ChatStatus::AcceptedByRelay; }))
    return ChatStatus::AcceptedByRelay;
  return ChatStatus::Degraded;
}

// Two lines, message id first: "m-1" with tag "ab" gives "m-1\nab".
std::string copy_marker_value(std::string_view message_id, std::string_view device_tag) {
  return std::string(message_id).append("\n").append(device_tag);
}

CopyWriter swarm_copy_writer(std::span<const RelayClient> relays, store::EncryptedDb& db,
                             std::stop_token stop) {
  // Captures the span and a reference to the store, not the relays or the store themselves, so
  // both must outlive the returned writer.
  return [relays, &db, stop](const messenger_relay_protocol::EnqueueRequest& request,
                             relay_receipts::WriteQuorum& quorum) {
    return enqueue_over_swarm(relays, db, request, quorum, stop);
  };
}

Result<ChatStatus> send_fanout_with_term(
    std::span<const RelayKey> relay_keys, store::EncryptedDb& db,
    const messenger_crypto::DeviceIdentity& own,
    const messenger_relay_client::TransportConfig& transport, const SwarmSend& send,
    std::span<const registration::SendTarget> devices, const HistoryKey& history_key,
    std::span<const RelayClient> relays, uint32_t term, const CopyWriter& write,
    std::stop_token stop) {
  // Comes before any use of the store, so a text that is too long leaves no row behind.
  if (send.plaintext.size() > kMaxFanoutText)
    return base::fail(MessagingError::text_too_long(send.plaintext.size(), kMaxFanoutText));
  // A contact without a trust record does not close the gate here; the send goes on.
  if (auto trust = TRY(store::get_crypto_contact_trust(db, send.contact_id));
      trust && send_gate_closed(*trust, send.chat_id)) {
    TRY(put_refused_row(db, history_key, send.chat_id, send.message_id, send.plaintext,
                        store::kStatusFailed));
    return base::fail(MessagingError::Kind::ContactNotTrusted);
  }
  const SessionTrust trust = preserved_trust(db, send.contact_id);
  // Only success matters here: either the key exists before the first copy is sealed, or the send
  // ends.
  TRY(load_or_create_blinding_key(db));

  std::vector<ChatStatus> outcomes;
  for (const registration::SendTarget& device : devices) {
    // Devices not reached before the stop get no outcome, so the state folded below then covers
    // only some of them.
    if (stop.stop_requested()) break;
    outcomes.push_back(TRY(send_device_copy(db, own, transport, send, trust, device, relay_keys,
                                            relays, term, write, stop)));
  }
  const ChatStatus state = fanout_send_status(outcomes);
  // After a stop no row is written, as the state may be partial.
  if (stop.stop_requested() || !send.record_row ||
      (state == ChatStatus::Failed && !send.record_failure))
    return state;
  const base::Bytes body = encrypt_history(history_key, send.plaintext);
  // The copies went out under ids of their own, so relay_envelope_id holds the message id that
  // they share.
  TRY(store::put_chat_message(db, {.message_id = send.message_id,
                                   .chat_id = send.chat_id,
                                   .direction = "out",
                                   .relay_envelope_id = send.message_id,
                                   .status = name(state),
                                   .body = body}));
  return state;
}

}  // namespace messenger_app::messaging
