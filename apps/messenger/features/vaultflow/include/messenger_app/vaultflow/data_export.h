// The plain record of an open profile's conversations, contacts, groups and media that a
// backup carries (`DataExport`, with its JSON form), and its export from and merge into a
// profile database. Free functions on the caller's thread with the handle the caller holds.
// The record holds decrypted bodies and media: it wipes them when dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "json/codec.h"
#include "messenger_app/vaultflow/app_error.h"
#include "messenger_app/vaultflow/custody.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::vaultflow {

struct ThreadEntry {
  static constexpr std::string_view kJsonName = "ThreadEntry";
  std::string chat_id;
  std::string contact_id;
  std::string trust_state;

  template <class V>
  void fields(V& v) {
    v("chat_id", chat_id);
    v("contact_id", contact_id);
    v("trust_state", trust_state);
  }
  bool operator==(const ThreadEntry&) const = default;
};

struct MessageEntry {
  static constexpr std::string_view kJsonName = "MessageEntry";
  std::string message_id;
  std::string chat_id;
  std::string direction;  // "in" or "out"
  std::optional<std::string> relay_envelope_id;
  std::string status;
  base::Bytes body;  // decrypted
  int64_t timestamp_bucket = 0;

  template <class V>
  void fields(V& v) {
    v("message_id", message_id);
    v("chat_id", chat_id);
    v("direction", direction);
    v("relay_envelope_id", relay_envelope_id);
    v("status", status);
    v("body", body);
    v("timestamp_bucket", timestamp_bucket);
  }
  bool operator==(const MessageEntry&) const = default;
};

struct ContactEntry {
  static constexpr std::string_view kJsonName = "ContactEntry";
  std::string contact_id;
  std::string trust_state;
  base::Bytes identity_public_blob;  // empty when no identity is pinned
  std::optional<std::string> wallet_address;
  std::optional<std::string> mailbox;

  template <class V>
  void fields(V& v) {
    v("contact_id", contact_id);
    v("trust_state", trust_state);
    v("identity_public_blob", identity_public_blob);
    v("wallet_address", wallet_address);
    v("mailbox", mailbox, wire_json::omit_when_absent);
  }
  bool operator==(const ContactEntry&) const = default;
};

struct GroupEntry {
  static constexpr std::string_view kJsonName = "GroupEntry";
  std::string group_id;
  std::string name;
  std::string owner_id;
  int64_t created_at = 0;

  template <class V>
  void fields(V& v) {
    v("group_id", group_id);
    v("name", name);
    v("owner_id", owner_id);
    v("created_at", created_at);
  }
  bool operator==(const GroupEntry&) const = default;
};

struct MemberEntry {
  static constexpr std::string_view kJsonName = "MemberEntry";
  std::string group_id;
  std::string member_id;
  std::string member_mailbox;
  std::string role;

  template <class V>
  void fields(V& v) {
    v("group_id", group_id);
    v("member_id", member_id);
    v("member_mailbox", member_mailbox);
    v("role", role);
  }
  bool operator==(const MemberEntry&) const = default;
};

struct MediaEntry {
  static constexpr std::string_view kJsonName = "MediaEntry";
  std::string blob_id;  // the stem of the sealed media file
  std::string filename;
  std::string mime;
  base::Bytes payload;  // decrypted content

  template <class V>
  void fields(V& v) {
    v("blob_id", blob_id);
    v("filename", filename);
    v("mime", mime);
    v("payload", payload);
  }
  bool operator==(const MediaEntry&) const = default;
};

// An (id, bytes) pair, written as a two-element JSON array.
struct IdBytesPair {
  static constexpr std::string_view kJsonName = "IdBytesPair";
  std::string id;
  base::Bytes bytes;

  template <class V>
  void fields(V& v) {
    v("id", id);
    v("bytes", bytes);
  }
  bool operator==(const IdBytesPair&) const = default;
};

// Writes a list of pairs as arrays; reads them as the codec reads any record array.
struct PairListForm {
  static void write(wire_json::Writer& w, const std::vector<IdBytesPair>& pairs);
  static base::Result<void, wire_json::JsonError> read(wire_json::Reader& r,
                                                       std::vector<IdBytesPair>& pairs);
};

struct DataExport {
  static constexpr std::string_view kJsonName = "DataExport";
  std::vector<ThreadEntry> threads;
  std::vector<MessageEntry> messages;
  std::vector<ContactEntry> contacts;
  std::vector<GroupEntry> groups;
  std::vector<MemberEntry> members;
  std::vector<MediaEntry> media;
  std::vector<IdBytesPair> inbound_pending;      // (envelope id, decrypted staged record)
  std::vector<IdBytesPair> pending_attachments;  // (message id, decrypted descriptor)

  DataExport() = default;
  DataExport(DataExport&&) noexcept = default;
  DataExport& operator=(DataExport&&) noexcept;
  DataExport(const DataExport&) = delete;
  DataExport& operator=(const DataExport&) = delete;
  ~DataExport() { wipe(); }

  // Overwrites every decrypted body, record, descriptor and media payload.
  void wipe();

  template <class V>
  void fields(V& v) {
    v("threads", threads);
    v("messages", messages);
    v("contacts", contacts);
    v("groups", groups);
    v("members", members);
    v("media", media, wire_json::defaulted);
    v("inbound_pending", inbound_pending, wire_json::defaulted, PairListForm{});
    v("pending_attachments", pending_attachments, wire_json::defaulted, PairListForm{});
  }
};

// What to export; `media` is for the backup to decide on calling export_media.
struct ExportSelection {
  bool messages = false;
  bool contacts = false;
  bool groups = false;
  bool media = false;

  bool any() const { return messages || contacts || groups || media; }
};

// How many rows an import wrote: every thread and contact of the record, the messages that
// were not there yet, and the media files stored (with those refused or failed).
struct ImportCounts {
  uint64_t threads = 0;
  uint64_t messages = 0;
  uint64_t contacts = 0;
  uint64_t media = 0;
  uint64_t media_skipped = 0;

  bool operator==(const ImportCounts&) const = default;
};

// Reads in one deferred transaction: a consistent snapshot that leaves other connections free
// to write meanwhile. `media` stays empty. MetaInvalid for a staged row or pending attachment
// that cannot be carried; a chat body that does not open is left out.
Result<DataExport> export_data(messenger_store::EncryptedDb& db, const ProfileKey& history_key,
                               const ExportSelection& selection);

// Merges the record in one immediate transaction; nothing is kept on failure.
Result<ImportCounts> import_data(messenger_store::EncryptedDb& db, const ProfileKey& history_key,
                                 const DataExport& data);

// The same, inside a transaction the caller holds open and commits.
Result<ImportCounts> import_data_in_open_tx(messenger_store::EncryptedDb& db,
                                            const ProfileKey& history_key, const DataExport& data);

}  // namespace messenger_app::vaultflow

// The record's writer and reader are large: instantiated once, in data_export_json.cpp, for the
// backup, the restore and their tests.
extern template std::string wire_json::to_json(const messenger_app::vaultflow::DataExport& value);
extern template base::Result<messenger_app::vaultflow::DataExport, wire_json::JsonError>
wire_json::from_json<messenger_app::vaultflow::DataExport>(std::string_view text);
