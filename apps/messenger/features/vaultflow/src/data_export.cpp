/*
 * Copies chats, contacts and groups out of the encrypted store into a plaintext `DataExport`, and
 * merges such a record back into a store. Message bodies are decrypted with the history key on the
 * way out and encrypted with the receiving profile's history key on the way in. The merge mostly
 * favours local data: existing messages, groups and staged rows are kept, and contacts are
 * combined field by field. Several steps depend on sets of local ids gathered before the first
 * write, so their order matters.
 */
#include "messenger_app/vaultflow/data_export.h"

#include <algorithm>
#include <unordered_set>

#include "base/utf8.h"
#include "messenger_app/inbound/staging.h"
#include "messenger_app/media/media_store.h"
#include "messenger_app/messaging/attachment_descriptor.h"
#include "messenger_app/messaging/attachment_file.h"
#include "messenger_app/messaging/history.h"
#include "messenger_app/messaging/pinned_identity.h"
#include "messenger_app/vaultflow/creation.h"
#include "messenger_store/chats.h"
#include "messenger_store/contact_keys.h"
#include "messenger_store/contacts.h"
#include "messenger_store/groups.h"
#include "messenger_store/kv.h"
#include "messenger_store/staging.h"
#include "sqlite/transaction.h"

namespace messenger_app::vaultflow {

namespace {

namespace store = messenger_store;
using IdSet = std::unordered_set<std::string>;

// The copy is an ordinary buffer that does not clear itself; `DataExport::wipe` is what overwrites
// these bytes.
base::Bytes copy_of(const base::SecretBytes& secret) {
  return base::Bytes(secret.view().begin(), secret.view().end());
}

bool has_message(const std::vector<MessageEntry>& messages, std::string_view id) {
  return std::any_of(messages.begin(), messages.end(),
                     [&](const MessageEntry& m) { return m.message_id == id; });
}

void wipe_bytes(base::Bytes& bytes) { base::wipe(bytes.data(), bytes.size()); }

// A history message that does not decrypt is left out, while a staged row or attachment descriptor
// that does not decrypt fails the whole export.
Result<void> export_messages(store::EncryptedDb& db, const ProfileKey& key, DataExport& data) {
  for (store::ChatThreadRow& row : TRY(store::list_chat_threads(db))) {
    data.threads.push_back(
        {std::move(row.chat_id), std::move(row.contact_id), std::move(row.trust_state)});
  }
  for (const std::string& chat_id : TRY(store::list_message_chat_ids(db))) {
    for (store::ChatMessageRow& row : TRY(store::list_chat_messages(db, chat_id))) {
      auto body = messaging::decrypt_history(key, row.encrypted_body_blob);
      if (!body) continue;
      data.messages.push_back({std::move(row.message_id), chat_id, std::move(row.direction),
                               std::move(row.relay_envelope_id), std::move(row.status),
                               copy_of(*body), row.timestamp_bucket});
    }
  }
  for (store::StagedInbound& staged : TRY(store::list_inbound_pending(db))) {
    auto plain = messaging::decrypt_history(key, staged.encrypted_body);
    if (!plain) return base::fail(AppError::Kind::MetaInvalid);
    auto contact = messaging::inbound::backup_contact(staged.envelope_id, plain->view());
    if (!contact) return base::fail(AppError::Kind::MetaInvalid);
    // Two levels of result: an outer failure means the row is invalid, an empty inner value means
    // it is valid but is not carried in a backup.
    if (!*contact) continue;
    data.inbound_pending.push_back({std::move(staged.envelope_id), copy_of(*plain)});
  }
  for (store::PendingAttachment& pending : TRY(store::pending_attachments(db, std::nullopt))) {
    // Looks in the messages collected above, so that loop must run first. Import makes the same
    // demand of the record.
    if (!has_message(data.messages, pending.message_id))
      return base::fail(AppError::Kind::MetaInvalid);
    auto descriptor = messaging::decrypt_history(key, pending.encrypted_descriptor);
    if (!descriptor) return base::fail(AppError::Kind::MetaInvalid);
    data.pending_attachments.push_back({std::move(pending.message_id), copy_of(*descriptor)});
  }
  return base::ok();
}

Result<void> export_contacts(store::EncryptedDb& db, DataExport& data) {
  for (store::CryptoContactListItem& item : TRY(store::list_crypto_contacts(db))) {
    ContactEntry entry;
    auto identity = TRY(store::get_crypto_contact_identity(db, item.contact_id));
    if (identity) entry.identity_public_blob = std::move(*identity);
    entry.wallet_address = TRY(store::get_crypto_contact_wallet(db, item.contact_id));
    if (auto mailbox = store::get_blob(db, store::contact_mailbox_key(item.contact_id))) {
      std::string_view text = base::as_text(*mailbox);
      // A mailbox that is blank or not valid UTF-8 is left out, and the contact is still exported.
      if (base::valid_utf8(text) && !base::blank(text)) entry.mailbox = std::string(text);
    }
    // Moved only now because the lookups above still need the id.
    entry.contact_id = std::move(item.contact_id);
    entry.trust_state = std::move(item.trust_state);
    data.contacts.push_back(std::move(entry));
  }
  return base::ok();
}

Result<void> export_groups(store::EncryptedDb& db, DataExport& data) {
  for (store::GroupListItem& group : TRY(store::list_groups(db))) {
    for (store::GroupMemberItem& member : TRY(store::list_group_members(db, group.group_id))) {
      data.members.push_back({group.group_id, std::move(member.member_id),
                              std::move(member.member_mailbox), std::move(member.role)});
    }
    // The group id is copied into each member first and moved here last; moving it earlier would
    // leave members with an unspecified id.
    data.groups.push_back({std::move(group.group_id), std::move(group.name),
                           std::move(group.owner_id), group.created_at});
  }
  return base::ok();
}

// Incoming rows of messages the record also holds whose media file is here and opens: their
// pending attachments and staged rows are not brought back.
Result<IdSet> locally_present_media(store::EncryptedDb& db, const ProfileKey& key,
                                    const IdSet& existing) {
  IdSet present;
  // With no message in common, no local media can matter, and the scan and decryption of every
  // chat is skipped.
  if (existing.empty()) return present;
  media::MediaKey media_key = media::media_key(key);
  for (const std::string& chat_id : TRY(store::list_message_chat_ids(db))) {
    for (const store::ChatMessageRow& row : TRY(store::list_chat_messages(db, chat_id))) {
      if (row.direction != "in" || !existing.contains(row.message_id)) continue;
      auto body = messaging::decrypt_history(key, row.encrypted_body_blob);
      if (!body) return base::fail(AppError::Kind::MetaInvalid);
      std::string text = base::lossy_utf8(base::as_text(body->view()));
      std::optional<std::filesystem::path> named = messaging::attachment_path_of(text);
      // A path with a directory is resolved again within that directory. A bare file name skips
      // this and is not counted as present below.
      if (named && named->has_parent_path())
        named = messaging::attachment_file_of(text, named->parent_path());
      // The text is decrypted message content, overwritten as soon as the path has been taken from
      // it.
      base::wipe(text.data(), text.size());
      // The file has to open with the media key, not merely exist, so a damaged file does not stop
      // its pending attachment from being restored.
      if (named && named->has_parent_path() && media::open_media_file(media_key, *named))
        present.insert(row.message_id);
    }
  }
  return present;
}

// Merges trust, identity, wallet and mailbox by separate rules. The views built below point into
// `entry` or the `local_*` values, which must stay alive until the writes are done.
Result<void> merge_contact(store::EncryptedDb& db, const ContactEntry& entry) {
  auto local_trust = TRY(store::get_crypto_contact_trust(db, entry.contact_id));
  auto local_identity = TRY(store::get_crypto_contact_identity(db, entry.contact_id));
  auto local_wallet = TRY(store::get_crypto_contact_wallet(db, entry.contact_id));

  std::string_view trust = entry.trust_state;
  // The higher rank wins and a tie keeps the local state. Local "Verified" (2) beats an imported
  // "Unverified" (1), but an imported "Blocked" (4) replaces it.
  if (local_trust && trust_rank(*local_trust) >= trust_rank(entry.trust_state))
    trust = *local_trust;
  base::ByteView identity = entry.identity_public_blob;
  // A non-empty local identity is kept even if the record holds a different one, so an import
  // cannot replace a known key.
  if (local_identity && !local_identity->empty()) identity = *local_identity;
  // A local wallet wins. The imported one is taken only if its identity matches the one kept,
  // since otherwise it would be attached to another key.
  std::optional<std::string_view> wallet;
  if (local_wallet) {
    wallet = *local_wallet;
  } else if (entry.wallet_address &&
             messaging::same_pinned_identity(identity, entry.identity_public_blob)) {
    wallet = *entry.wallet_address;
  }
  TRY(store::put_crypto_contact(db, entry.contact_id, wallet, identity, trust));

  // The imported mailbox is likewise bound to its identity: it is used only if the kept identity
  // is byte for byte the imported one.
  if (!std::ranges::equal(identity, entry.identity_public_blob) || !entry.mailbox ||
      base::blank(*entry.mailbox))
    return base::ok();
  std::string key = store::contact_mailbox_key(entry.contact_id);
  auto stored = TRY(store::read_blob(db, key));
  // A mailbox already stored locally is not overwritten.
  if (stored && !stored->empty()) return base::ok();
  TRY(store::put_blob(db, key, base::as_bytes(*entry.mailbox)));
  return base::ok();
}

}  // namespace

// Writes each pair as a two-element array, id first, so an empty list becomes an empty array.
void PairListForm::write(wire_json::Writer& w, const std::vector<IdBytesPair>& pairs) {
  w.begin_array();
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i) w.comma();
    w.begin_array();
    w.string(pairs[i].id);
    w.comma();
    w.byte_array(pairs[i].bytes);
    w.end_array();
  }
  w.end_array();
}

base::Result<void, wire_json::JsonError> PairListForm::read(wire_json::Reader& r,
                                                            std::vector<IdBytesPair>& pairs) {
  return wire_json::read(r, pairs);
}

DataExport& DataExport::operator=(DataExport&& other) noexcept {
  if (this != &other) {
    // Moving into the vectors would release their old buffers with the plaintext still in them, so
    // they are overwritten first. The self-assignment test keeps this from destroying the object's
    // own data.
    wipe();
    threads = std::move(other.threads);
    messages = std::move(other.messages);
    contacts = std::move(other.contacts);
    groups = std::move(other.groups);
    members = std::move(other.members);
    media = std::move(other.media);
    inbound_pending = std::move(other.inbound_pending);
    pending_attachments = std::move(other.pending_attachments);
  }
  return *this;
}

// Overwrites the byte payloads but does not remove the entries, so the object should not be read
// as data afterwards.
void DataExport::wipe() {
  for (MessageEntry& m : messages) wipe_bytes(m.body);
  for (MediaEntry& m : media) wipe_bytes(m.payload);
  for (IdBytesPair& p : inbound_pending) wipe_bytes(p.bytes);
  for (IdBytesPair& p : pending_attachments) wipe_bytes(p.bytes);
}

Result<DataExport> export_data(store::EncryptedDb& db, const ProfileKey& history_key,
                               const ExportSelection& selection) {
  // One read transaction gives all the lists the same snapshot. Without it, a message arriving
  // between two queries could leave a pending attachment without its message. `media` is not
  // filled here.
  auto tx = sqlite::Transaction::begin(db.connection(), sqlite::TransactionKind::Deferred);
  if (!tx) return base::fail(store::StoreError(std::move(tx).error()));
  DataExport data;
  if (selection.messages) TRY(export_messages(db, history_key, data));
  if (selection.contacts) TRY(export_contacts(db, data));
  if (selection.groups) TRY(export_groups(db, data));
  if (auto committed = tx->commit(); !committed)
    return base::fail(store::StoreError(std::move(committed).error()));
  return data;
}

Result<ImportCounts> import_data(store::EncryptedDb& db, const ProfileKey& history_key,
                                 const DataExport& data) {
  // Takes the write lock at the start, so no other writer can change the store between gathering
  // the local ids and acting on them. The commit is reached only if every step succeeded.
  store::TxScope tx = TRY(db.immediate_tx());
  ImportCounts counts = TRY(import_data_in_open_tx(db, history_key, data));
  TRY(tx.commit());
  return counts;
}

// For callers that already hold a transaction. It neither begins nor commits one, so after a
// failure the caller must roll back the rows written so far.
Result<ImportCounts> import_data_in_open_tx(store::EncryptedDb& db, const ProfileKey& history_key,
                                            const DataExport& data) {
  ImportCounts counts;
  IdSet existing;
  // Gathered before any insert; afterwards, imported messages could not be told from those that
  // were already here.
  for (const MessageEntry& m : data.messages) {
    if (TRY(store::chat_message_exists(db, m.message_id))) existing.insert(m.message_id);
  }
  IdSet present_media = TRY(locally_present_media(db, history_key, existing));
  IdSet local_pending;
  for (const store::PendingAttachment& p : TRY(store::pending_attachments(db, std::nullopt)))
    local_pending.insert(p.message_id);

  for (const ThreadEntry& t : data.threads) {
    // Written without looking for a local row first, unlike messages and groups, and every thread
    // in the record is counted.
    TRY(store::put_chat_thread(db, t.chat_id, t.contact_id, t.trust_state));
    ++counts.threads;
  }
  for (const MessageEntry& m : data.messages) {
    // Keeps the local copy with its status. The message count covers only rows actually added.
    if (existing.contains(m.message_id)) continue;
    base::Bytes sealed = messaging::encrypt_history(history_key, m.body);
    std::optional<std::string_view> relay_id;
    if (m.relay_envelope_id) relay_id = *m.relay_envelope_id;
    TRY(store::put_chat_message(db, {.message_id = m.message_id,
                                     .chat_id = m.chat_id,
                                     .direction = m.direction,
                                     .relay_envelope_id = relay_id,
                                     .status = m.status,
                                     .body = sealed,
                                     .message_time_ms = m.timestamp_bucket}));
    ++counts.messages;
  }
  for (const ContactEntry& c : data.contacts) {
    TRY(merge_contact(db, c));
    ++counts.contacts;
  }

  IdSet local_groups;
  // Taken before groups are created. If "g1" is local and "g2" is new, members are added to "g2"
  // alone; a list taken after the loop would contain "g2" too and leave it without members.
  for (const store::GroupListItem& g : TRY(store::list_groups(db))) local_groups.insert(g.group_id);
  for (const GroupEntry& g : data.groups) {
    if (local_groups.contains(g.group_id)) continue;
    TRY(store::create_group(db, g.group_id, g.name, g.owner_id, g.created_at));
  }
  for (const MemberEntry& m : data.members) {
    if (local_groups.contains(m.group_id)) continue;
    TRY(store::add_group_member(db, m.group_id, m.member_id, m.member_mailbox, m.role));
  }

  for (const IdBytesPair& p : data.pending_attachments) {
    // Skipped when the attachment is already pending here or its media file was found, so that
    // nothing is fetched twice.
    if (local_pending.contains(p.id) || present_media.contains(p.id)) continue;
    // The bytes come from the record, so they must belong to a message in it and parse as an
    // attachment before they are stored.
    if (!has_message(data.messages, p.id) || !messaging::parse_attachment(p.bytes))
      return base::fail(AppError::Kind::MetaInvalid);
    TRY(store::put_pending_attachment(db, p.id, messaging::encrypt_history(history_key, p.bytes)));
  }

  IdSet local_staged;
  for (const store::StagedInbound& s : TRY(store::list_inbound_pending(db)))
    local_staged.insert(s.envelope_id);
  for (const IdBytesPair& p : data.inbound_pending) {
    // `present_media` holds message ids, so its test takes effect for a staged row whose envelope
    // id equals a message id.
    if (local_staged.contains(p.id) || present_media.contains(p.id)) continue;
    auto contact = messaging::inbound::backup_contact(p.id, p.bytes);
    if (!contact) return base::fail(AppError::Kind::MetaInvalid);
    if (!*contact) continue;
    // The contact is worked out again from the decrypted bytes, because the record carries only
    // the envelope id and the body.
    TRY(store::put_inbound_pending(db, p.id, **contact,
                                   messaging::encrypt_history(history_key, p.bytes)));
  }
  return counts;
}

}  // namespace messenger_app::vaultflow
