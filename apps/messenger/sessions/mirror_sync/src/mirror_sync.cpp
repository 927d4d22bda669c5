/*
 * Copies chat history between an account's devices through one mailbox on its relays. A run
 * derives the current epoch's mailbox and sealing key, pushes unmarked messages as sealed records,
 * then turns the other devices' records into chat rows. Both directions share one marker per
 * message: a push sets it once a relay has accepted the record, a pull once the row exists, so a
 * pulled message is not pushed back. Because the marker comes last, an interrupted step is
 * repeated and not lost.
 */
#include "messenger_app/multidevice/mirror_sync.h"

#include <set>

#include "base/encoding.h"
#include "base/utf8.h"
#include "messenger_app/delivery/enqueue_requests.h"
#include "messenger_app/delivery/relay_term_cache.h"
#include "messenger_app/delivery/swarm_clients.h"
#include "messenger_app/messaging/blinding_key.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/multidevice/account_mailbox.h"
#include "messenger_app/multidevice/device_prekeys.h"
#include "messenger_app/multidevice/mirror_record.h"
#include "messenger_app/multidevice/sync_mailbox.h"
#include "messenger_store/chats.h"
#include "messenger_store/contact_keys.h"
#include "messenger_store/contacts.h"
#include "messenger_store/kv.h"

namespace messenger_app::multidevice {
namespace {

using messaging::MessagingError;
using messenger_relay_client::RelayClient;
using messenger_relay_client::RelayClientError;

MessagingError not_sent() { return MessagingError::relay(RelayClientError::Kind::RelayUnavailable); }

// Present only when it can be read: an unreadable marker counts as absent.
bool marked(messenger_store::EncryptedDb& db, std::string_view message_id) {
  // The first test is that the read succeeded, the second that an entry exists. A message wrongly
  // taken as unmarked is pushed again, or on a pull is caught by the check for an existing row.
  auto marker = messenger_store::read_blob(db, mirror_marker_key(message_id));
  return marker && marker->has_value();
}

// A failed write is ignored: the message stays unmarked and a later run handles it again. The
// value "1" is not read anywhere here; only the entry's presence counts.
void mark(messenger_store::EncryptedDb& db, std::string_view message_id) {
  (void)messenger_store::put_blob(db, mirror_marker_key(message_id), base::as_bytes("1"));
}

// The stored body in clear; empty for a blob too short to hold a nonce or one that does not
// open under the history key.
std::string clear_body(const messaging::HistoryKey& history_key, base::ByteView blob) {
  if (blob.size() < messaging::kHistoryNonceSize) return {};
  auto body = messaging::decrypt_history(history_key, blob);
  if (!body) return {};
  // Invalid UTF-8 is replaced, since the body becomes a JSON string in the record.
  return base::lossy_utf8(base::as_text(body->view()));
}

// The sync values of the current epoch.
struct SyncRun {
  // Kept beyond the derived values because push_one names envelopes with it and md_pull derives
  // the owner token from it.
  messaging::BlindingKey blinding;
  uint64_t epoch = 0;
  std::string mailbox;
  base::Secret<32> key;
  std::string device_id;
};

messaging::Result<SyncRun> sync_run(messenger_store::EncryptedDb& db) {
  messaging::BlindingKey blinding = TRY(messaging::load_or_create_blinding_key(db));
  // Read once, so that the mailbox, the sealing key and later the owner token belong to the same
  // epoch even if it changes during the run.
  const uint64_t epoch = sync_epoch(db);
  // The key is cloned and not moved, because the mailbox and sealing key initializers still read
  // the local one.
  return SyncRun{.blinding = blinding.clone(),
                 .epoch = epoch,
                 .mailbox = sync_mailbox(blinding, epoch),
                 .key = sync_sealing_key(blinding, epoch),
                 .device_id = device_id(db)};
}

// The thread's contact as records carry it; none for a thread whose contact has no row (a
// group's).
messaging::Result<std::optional<MirrorContact>> contact_of(
    messenger_store::EncryptedDb& db, const messenger_store::ChatThreadRow& thread) {
  const std::string& id = thread.contact_id;
  auto trust = TRY(messenger_store::get_crypto_contact_trust(db, id));
  // The trust row decides whether a contact exists at all; a missing pin alone only leaves the pin
  // text empty.
  if (!trust) return std::optional<MirrorContact>();
  auto pin = TRY(messenger_store::get_crypto_contact_identity(db, id));
  return std::optional<MirrorContact>(MirrorContact{
      .id = id,
      .trust = std::move(*trust),
      .pin = pin ? base::to_base64(*pin, base::Base64::UrlUnpadded) : std::string(),
      .mailbox = messenger_store::get_text(db, messenger_store::contact_mailbox_key(id)),
      .alias = messenger_store::get_text(
          db, messenger_store::contact_key(messenger_store::kContactAliasPrefix, id)),
      .name = messenger_store::get_text(
          db, messenger_store::contact_key(messenger_store::kContactProfileNamePrefix, id))});
}

// An entry written only where this device keeps none.
messaging::Result<void> put_text_if_absent(messenger_store::EncryptedDb& db,
                                           const std::string& key, std::string_view text) {
  if (text.empty()) return base::ok();
  auto stored = TRY(messenger_store::read_blob(db, key));
  // An entry that is stored but empty counts as missing and is filled in.
  if (stored && !stored->empty()) return base::ok();
  TRY(messenger_store::put_blob(db, key, base::as_bytes(text)));
  return base::ok();
}

// The chat of a pulled record made here when it is new to this device: its contact (when this
// device has none of that id: pin, trust, reply mailbox and names as the record carries them)
// and its thread. A contact this device keeps already is never changed: its pin stays its own.
messaging::Result<void> make_chat(messenger_store::EncryptedDb& db, std::string_view chat_id,
                                  const MirrorContact& contact) {
  // This still returns success, so the caller goes on to store the message row, only without a new
  // thread.
  if (contact.id.empty() || contact.trust.empty()) return base::ok();
  if (!TRY(messenger_store::get_crypto_contact_trust(db, contact.id))) {
    auto pin = base::from_base64(contact.pin, base::Base64::UrlUnpadded);
    const base::Bytes pinned = pin ? std::move(pin).value() : base::Bytes();
    TRY(messenger_store::put_crypto_contact(db, contact.id, std::nullopt, pinned, contact.trust));
    TRY(put_text_if_absent(db, messenger_store::contact_mailbox_key(contact.id), contact.mailbox));
    TRY(put_text_if_absent(
        db, messenger_store::contact_key(messenger_store::kContactAliasPrefix, contact.id),
        contact.alias));
    TRY(put_text_if_absent(
        db, messenger_store::contact_key(messenger_store::kContactProfileNamePrefix, contact.id),
        contact.name));
  }
  // Read again because the contact may have been here before. If this device holds trust A and the
  // record says B, the thread gets A.
  const auto trust = TRY(messenger_store::get_crypto_contact_trust(db, contact.id));
  TRY(messenger_store::put_chat_thread(db, chat_id, contact.id, trust.value_or(contact.trust)));
  return base::ok();
}

// Whether one relay accepted the record's envelope.
messaging::Result<bool> push_one(messenger_store::EncryptedDb& db, const SyncRun& run,
                                 const MirrorRecord& record,
                                 std::span<const RelayClient> clients, uint32_t ttl_secs,
                                 std::stop_token stop) {
  // Only the device id and message id go in with the key, so a message pushed again after its
  // marker was lost is named from the same inputs.
  const std::string name = messaging::envelope_id::keyed(
      run.blinding.view(), "md", {base::as_bytes(run.device_id), base::as_bytes(record.id)});
  // The record is sealed once; each relay's copy below is made from this one request.
  const auto request = TRY(messaging::enqueue_request_for_sealed(
      db, run.mailbox, name, record_payload(record, run.key.view()), ttl_secs));
  size_t accepted = 0;
  // The loop goes on after a relay has accepted, so that the record can lie on several relays. A
  // stop ends it, but what was accepted before still counts.
  for (const auto& client : clients) {
    if (stop.stop_requested()) break;
    const auto copy = messaging::enqueue_request_for_relay(db, client.base(), request);
    if (client.enqueue_envelope(copy, stop)) ++accepted;
  }
  // One acceptance is enough. If one of three relays accepts, the message is marked and later runs
  // do not offer it to the other two.
  return accepted > 0;
}

// A record that can be a chat row here: the store keeps no message id that is empty or holds
// ":".
bool storable(const MirrorRecord& record) {
  return !record.id.empty() && record.id.find(':') == std::string::npos;
}

// Stores the page's new records, with the chats new to this device; the number stored.
// `chats` holds the chat ids that have a thread here.
messaging::Result<size_t> store_page(messenger_store::EncryptedDb& db,
                                     const messaging::HistoryKey& history_key, const SyncRun& run,
                                     std::span<const messenger_relay_protocol::Envelope> page,
                                     std::set<std::string>& chats) {
  size_t stored = 0;
  for (const auto& envelope : page) {
    auto record = parse_record(envelope.payload.sealed_blob, run.key.view());
    // All devices write to the same mailbox, so this device's own records come back here. Skipped
    // records get no marker and are met again by a later pull.
    if (!record || record->origin == run.device_id || !storable(*record)) continue;
    // The same record read from a second relay normally ends here.
    if (marked(db, record->id)) continue;
    // Also for a row that came here another way (an own device's copy of a sent message) into
    // a chat this device has no thread of.
    if (record->contact && !chats.contains(record->chat_id)) {
      // Comes before the row checks, so a message that is already stored still gets its chat.
      TRY(make_chat(db, record->chat_id, *record->contact));
      // The caller keeps this set across pages and relays, so later records of the chat skip
      // make_chat.
      chats.insert(record->chat_id);
    }
    // A row without a marker is also what remains when a run ended between storing and marking. It
    // is marked but not counted as pulled.
    if (TRY(messenger_store::chat_message_exists(db, record->id))) {
      mark(db, record->id);
      continue;
    }
    const base::Bytes body = messaging::encrypt_history(history_key, base::as_bytes(record->body));
    // The relay envelope id takes the message id, not the name of the mirror envelope it came in.
    TRY(messenger_store::put_chat_message(db, {.message_id = record->id,
                                               .chat_id = record->chat_id,
                                               .direction = record->dir,
                                               .relay_envelope_id = record->id,
                                               .status = record->status,
                                               .body = body,
                                               .message_time_ms = record->ts}));
    // Marking before the row was stored would make later pulls skip the message if the write
    // failed.
    mark(db, record->id);
    ++stored;
  }
  return stored;
}

}  // namespace

std::string mirror_marker_key(std::string_view message_id) {
  // With a different prefix, messages mirrored earlier would look unmarked and be pushed again.
  return "mdp:" + std::string(message_id);
}

messaging::Result<size_t> md_push_via(messenger_store::EncryptedDb& db,
                                      const messaging::HistoryKey& history_key,
                                      std::span<const RelayClient> clients, uint32_t ttl_secs,
                                      std::stop_token stop) {
  const SyncRun run = TRY(sync_run(db));
  size_t pushed = 0;
  for (const auto& thread : TRY(messenger_store::list_chat_threads(db))) {
    // Read once per thread and copied into each of its records.
    const std::optional<MirrorContact> contact = TRY(contact_of(db, thread));
    for (const auto& row : TRY(messenger_store::list_chat_messages(db, thread.chat_id))) {
      // With 150 unmarked messages, three runs push 60, 60 and 30. Marked messages do not use up
      // the limit.
      if (pushed >= kMirrorPushPerRun || stop.stop_requested()) return pushed;
      if (marked(db, row.message_id)) continue;
      const MirrorRecord record{.id = row.message_id,
                                .chat_id = thread.chat_id,
                                .dir = row.direction,
                                .body = clear_body(history_key, row.encrypted_body_blob),
                                .status = row.status,
                                .ts = row.timestamp_bucket,
                                .origin = run.device_id,
                                .contact = contact};
      // This is a success carrying the count so far, not an error. The message stays unmarked for
      // a later run.
      if (!TRY(push_one(db, run, record, clients, ttl_secs, stop))) return pushed;
      mark(db, row.message_id);
      ++pushed;
    }
  }
  return pushed;
}

messaging::Result<size_t> md_pull(messenger_store::EncryptedDb& db,
                                  const messaging::HistoryKey& history_key,
                                  std::span<const RelayClient> clients, std::stop_token stop) {
  const SyncRun run = TRY(sync_run(db));
  const base::Secret<32> owner_token = sync_owner_token(run.blinding, run.epoch);
  const messenger_relay_protocol::PollRequest poll{
      .mailbox = run.mailbox,
      .owner_token = base::Bytes(owner_token.view().begin(), owner_token.view().end()),
      .max = kMirrorPollPage};
  std::set<std::string> chats;
  for (auto& thread : TRY(messenger_store::list_chat_threads(db))) chats.insert(std::move(thread.chat_id));
  size_t pulled = 0;
  bool answered = false;
  std::optional<MessagingError> last_error;
  for (const auto& client : clients) {
    // No position is kept between runs or shared between relays; the markers sort out records read
    // before.
    std::optional<std::string> cursor;
    std::set<std::string> seen;
    for (size_t pages = 0; pages < kMirrorPollPagesPerRelay; ++pages) {
      // Fails even when records were already stored; their rows and markers stay, so the next run
      // does not store them twice.
      if (stop.stop_requested()) return base::fail(not_sent());
      auto page = client.poll_mailbox_after(poll, cursor, stop);
      if (!page) {
        // The error ends this relay only; pages already stored from it remain counted and the next
        // relay is asked.
        last_error = MessagingError::relay(page.error());
        break;
      }
      answered = true;
      // The empty test must come first, since back() needs an element. The second test stops a
      // relay that ignores the cursor and keeps sending the same page.
      if (page->empty() || !seen.insert(page->back().header.envelope_id).second) break;
      // A store error, unlike a relay error, ends the whole pull.
      pulled += TRY(store_page(db, history_key, run, *page, chats));
      cursor = page->back().header.envelope_id;
      // 250 envelopes come as pages of 100, 100 and 50, and the short one ends the loop. Exactly
      // 200 need a third request, which returns an empty page.
      if (page->size() < kMirrorPollPage) break;
    }
  }
  // One answered poll, even an empty one, makes the pull a success whatever the other relays did.
  // An empty client list gives 0, as no error was recorded.
  if (answered || !last_error) return pulled;
  return base::fail(*last_error);
}

messaging::Result<MirrorSyncCounts> cached_md_sync(
    messenger_store::EncryptedDb& db, const messaging::HistoryKey& history_key,
    const messenger_relay_client::TransportConfig& transport, std::stop_token stop) {
  const std::string mailbox = TRY(account_mailbox(db));
  const std::vector<RelayClient> clients =
      messaging::swarm_clients_and_keys(db, mailbox, transport).clients;
  if (clients.empty()) return base::fail(MessagingError::relay(RelayClientError::Kind::ProxyRequired));
  const uint32_t ttl_secs = relay_term_cache::for_swarm(db, mailbox, transport, stop);
  // A failed push must not keep this device from receiving, so its error becomes 0 and the pull
  // still runs.
  const size_t pushed = md_push_via(db, history_key, clients, ttl_secs, stop).value_or(0);
  // md_push_via reports a stop as an ordinary count, so it has to be checked here. Messages
  // already pushed keep their markers.
  if (stop.stop_requested()) return base::fail(not_sent());
  const size_t pulled = TRY(md_pull(db, history_key, clients, stop));
  return MirrorSyncCounts{pushed, pulled};
}

}  // namespace messenger_app::multidevice
