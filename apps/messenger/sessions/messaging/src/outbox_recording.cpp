#include "messenger_app/messaging/outbox_recording.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "blake3/blake3.h"
#include "messenger_app/messaging/blinding_key.h"
#include "messenger_outbox/outbox.h"

namespace messenger_app::messaging {

// One finished send as the journal records it, with what that needs of the profile database:
// its directory and its blinding key. Outside the file's anonymous namespace, since the
// recording thread's state derives from it.
struct OutboxSendRecord {
  std::filesystem::path dir;
  BlindingKey blinding;
  std::string chat_id;
  std::string message_id;
  relay_receipts::WriteQuorum quorum;
  ChatStatus reached;
};

namespace {

using core_protocol::types::DeliveryState;

std::string opaque_id(const BlindingKey& key, base::ByteView reference) {
  return messenger_outbox::OpaqueId::from_keyed_blinding(blake3::keyed_hash(key.view(), reference))
      .text();
}

// The letter of a one-to-one message, as the send side enqueues it.
messenger_outbox::MessageInput one_to_one_letter(std::string conversation_id,
                                                 std::string_view message_id) {
  messenger_outbox::MessageInput letter;
  letter.conversation_id = std::move(conversation_id);
  letter.body = base::Bytes(message_id.begin(), message_id.end());
  return letter;
}

// Runs `use` on the outbox of the profile in `dir`, kept open between calls while its journal is
// unchanged on disk, so that a send does not replay the whole journal again; `use` answers
// whether everything it wrote reached the journal, and an outbox whose write failed is dropped
// (its memory may be ahead of the file). The kept outboxes are guarded by one mutex: each
// profile's worker records on its own thread, and no network work runs under it.
template <class Use>
void with_profile_outbox(const std::filesystem::path& dir, Use&& use) {
  static std::mutex mutex;
  static std::map<std::filesystem::path, messenger_outbox::Outbox> kept;
  std::lock_guard lock(mutex);
  auto found = kept.find(dir);
  if (found == kept.end() || !found->second.current()) {
    auto opened = messenger_outbox::Outbox::open(dir, kOutboxReceiptQuorum);
    if (!opened) {
      if (found != kept.end()) kept.erase(found);
      return;
    }
    found = kept.insert_or_assign(dir, std::move(*opened)).first;
  }
  if (!use(found->second)) kept.erase(found);
}

// The events of one finished send: the letter, its way to Sending, the counted receipts and the
// state it reached.
void record_send_events(messenger_outbox::Outbox& outbox, const BlindingKey& blinding,
                        std::string_view chat_id, std::string_view message_id,
                        const relay_receipts::WriteQuorum& quorum, ChatStatus reached) {
  auto entry =
      outbox.enqueue(one_to_one_letter(opaque_id(blinding, base::as_bytes(chat_id)), message_id));
  if (!entry) return;
  const std::string& cid = entry->cid;
  if (!outbox.transition(cid, DeliveryState::Encrypting)) return;
  if (!outbox.transition(cid, DeliveryState::Sending)) return;

  for (const relay_receipts::RelayKey& relay : quorum.accepted()) {  // a std::set: ascending
    (void)outbox.record_relay_receipt(cid, opaque_id(blinding, relay));
  }
  switch (reached) {
    case ChatStatus::AcceptedByRelay:
      if (outbox.transition(cid, DeliveryState::AcceptedByRelay)) {
        (void)outbox.transition(cid, DeliveryState::Quorum);
      }
      break;
    case ChatStatus::Degraded:
      (void)outbox.transition(cid, DeliveryState::AcceptedByRelay);
      break;
    default:
      (void)outbox.transition(cid, DeliveryState::Failed);
      break;
  }
}

std::optional<OutboxSendRecord> send_record(messenger_store::EncryptedDb& db,
                                            std::string_view chat_id, std::string_view message_id,
                                            const relay_receipts::WriteQuorum& quorum,
                                            ChatStatus reached) {
  std::optional<std::filesystem::path> dir = db.profile_dir();
  if (!dir) return std::nullopt;
  auto blinding = load_or_create_blinding_key(db);
  if (!blinding) return std::nullopt;
  return OutboxSendRecord{
      std::move(*dir), std::move(*blinding), std::string(chat_id), std::string(message_id), quorum,
      reached};
}

void write_send_record(const OutboxSendRecord& send) {
  with_profile_outbox(send.dir, [&](messenger_outbox::Outbox& outbox) {
    // The send is over: its events are written together, with one flush.
    outbox.begin_batch();
    record_send_events(outbox, send.blinding, send.chat_id, send.message_id, send.quorum,
                       send.reached);
    return outbox.commit_batch().has_value();
  });
}

}  // namespace

void record_send_in_outbox(messenger_store::EncryptedDb& db, std::string_view chat_id,
                           std::string_view message_id, const relay_receipts::WriteQuorum& quorum,
                           ChatStatus reached) {
  if (auto send = send_record(db, chat_id, message_id, quorum, reached)) write_send_record(*send);
}

struct OutboxRecordAlongside::Send : OutboxSendRecord {};

OutboxRecordAlongside::OutboxRecordAlongside(messenger_store::EncryptedDb& db,
                                             std::string_view chat_id, std::string_view message_id,
                                             const relay_receipts::WriteQuorum& quorum,
                                             ChatStatus reached) {
  auto record = send_record(db, chat_id, message_id, quorum, reached);
  if (!record) return;
  send_ = std::make_unique<Send>(Send{std::move(*record)});
  try {
    writer_ = std::jthread([send = send_.get()] { write_send_record(*send); });
  } catch (const std::system_error&) {
    // No thread to be had: the journal is written here instead.
    write_send_record(*send_);
  }
}

OutboxRecordAlongside::~OutboxRecordAlongside() { wait(); }

void OutboxRecordAlongside::wait() {
  if (writer_.joinable()) writer_.join();
}

void record_recipient_ack_in_outbox(messenger_store::EncryptedDb& db, std::string_view message_id) {
  std::optional<std::filesystem::path> dir = db.profile_dir();
  if (!dir) return;
  with_profile_outbox(*dir, [&](messenger_outbox::Outbox& outbox) {
    for (const std::string& cid : outbox.pending()) {
      std::optional<messenger_outbox::Entry> entry = outbox.get(cid);
      if (!entry) continue;
      if (messenger_outbox::compute_cid(one_to_one_letter(entry->conversation_id, message_id)) !=
          cid)
        continue;
      return outbox.record_recipient_ack(cid).has_value();
    }
    return true;
  });
}

}  // namespace messenger_app::messaging
