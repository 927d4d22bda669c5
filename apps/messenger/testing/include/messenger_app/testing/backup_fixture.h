// A populated profile for the backup, restore and data export tests: contacts, a chat with
// text and attachment rows, a staged inbound row, a pending attachment, a group, a session and
// a sealed media file. Single-threaded test helpers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/encoding.h"
#include "json/codec.h"
#include "messenger_app/media/media_store.h"
#include "messenger_app/messaging/attachment_descriptor.h"
#include "messenger_app/messaging/history.h"
#include "messenger_app/messaging/inbound/pending_inbound.h"
#include "messenger_app/vaultflow/custody.h"
#include "messenger_app/vaultflow/data_export.h"
#include "messenger_store/chats.h"
#include "messenger_store/contacts.h"
#include "messenger_store/groups.h"
#include "messenger_store/kv.h"
#include "messenger_store/sessions.h"
#include "messenger_store/staging.h"
#include "messenger_app/testing/profile_test_support.h"

namespace messenger_app::testing {

namespace store = messenger_store;

// Builds one set of rows that refer to each other and compares two exports of it. A test opens a
// database with identity_db, then passes it to populate with a history key and a media directory.
// populate seals message bodies, the pending attachment and the staged record under that key, and
// stores the photo under a media key derived from it. Code that reads the result back therefore
// needs the same key and directory.
inline constexpr std::string_view kAliceIdentity =
    R"({"ed25519_b64":"ZWQtYWxpY2U","curve25519_b64":"Y3YtYWxpY2U"})";
// Parentheses matter here: braces would pick the initializer-list constructor and give a
// two-character string instead of 64 letters.
inline const std::string kPhotoStem(64, 'a');

// A profile database keyed with `fill`, holding the identity seed `seed_first`..+31.
inline store::EncryptedDb identity_db(const std::filesystem::path& path, uint8_t seed_first) {
  // The database key is fixed, so databases made here differ only by path and seed. The seed bytes
  // wrap at 256: a seed_first of 250 gives 250 to 255, then 0 to 25.
  store::EncryptedDb db = MUST(store::EncryptedDb::open(path, test_key(9)));
  MUST(store::put_blob(db, "identity_seed", byte_range(32, seed_first)));
  MUST(store::put_blob(db, "account_kind", base::as_bytes("open")));
  return db;
}

// This is the same derivation as the database key, so a fill of 9 would make the two keys equal.
inline vaultflow::ProfileKey history_key(uint8_t fill) { return test_key(fill); }

inline base::Bytes descriptor_payload(std::string_view blob_id) {
  messaging::AttachmentDescriptor d;
  d.blob_id = std::string(blob_id);
  d.size = 3;
  d.hash = "h";
  d.nonce = byte_range(24);
  d.key = byte_range(32);
  d.filename = "doc.pdf";
  d.mime = "application/pdf";
  // The magic must come first, directly followed by the JSON. The result is still plain text;
  // populate encrypts it.
  std::string text = std::string(messaging::kAttachmentMagic) + wire_json::to_json(d);
  return base::Bytes(text.begin(), text.end());
}

inline base::Bytes staged_record(std::string_view envelope_id, std::string_view contact,
                                 std::optional<std::string> bound_id, std::string_view plain) {
  messaging::inbound::PendingInbound record;
  record.env.header.envelope_id = std::string(envelope_id);
  record.bound_id = std::move(bound_id);
  record.contact = std::string(contact);
  // The chat is fixed whatever `contact` is, and session "s1" is the one populate stores for
  // alice.
  record.chat = "chat-alice";
  record.account_slot = "primary";
  record.device = "primary";
  record.session_id = "s1";
  record.plain = base::Bytes(plain.begin(), plain.end());
  std::string json = wire_json::to_json(record);
  return base::Bytes(json.begin(), json.end());
}

// The id serves as both message id and relay envelope id, which lets a staged record refer to its
// chat row by one name. Any direction other than exactly "in" gets the outgoing status.
inline void put_message(store::EncryptedDb& db, const vaultflow::ProfileKey& key,
                        std::string_view id, std::string_view direction, std::string_view text,
                        int64_t time_ms) {
  base::Bytes sealed = messaging::encrypt_history(key, base::as_bytes(text));
  MUST(store::put_chat_message(db, {.message_id = id,
                                    .chat_id = "chat-alice",
                                    .direction = direction,
                                    .relay_envelope_id = id,
                                    .status = direction == "in" ? "Fetched" : "AcceptedByRelay",
                                    .body = sealed,
                                    .message_time_ms = time_ms}));
}

// The text embeds the directory, so the same profile populated with another media_dir has a
// different body for m3.
inline std::string photo_body(const std::filesystem::path& media_dir) {
  return "[attachment: photo.png \u2192 " + (media_dir / (kPhotoStem + ".tavm")).string() + "]";
}

inline void populate(store::EncryptedDb& db, const vaultflow::ProfileKey& key,
                     const std::filesystem::path& media_dir) {
  MUST(store::put_crypto_contact(db, "alice", "tvr1alice", base::as_bytes(kAliceIdentity),
                                 "Verified"));
  MUST(store::put_blob(db, "mb:alice", base::as_bytes("mb-alice")));
  // Bob covers the sparse contact: no second value, an empty identity and no "mb:" entry, though
  // the group below still gives him a mailbox.
  MUST(store::put_crypto_contact(db, "bob", std::nullopt, {}, "Unverified"));
  MUST(store::put_chat_thread(db, "chat-alice", "alice", "Verified"));
  // Times are one minute apart, starting 40 seconds after kNow, so the order of the rows is
  // unambiguous.
  put_message(db, key, "m1", "out", "hello", 1'700'000'040'000);
  put_message(db, key, "m2", "in", "hi there", 1'700'000'100'000);
  put_message(db, key, "m3", "in", photo_body(media_dir), 1'700'000'160'000);
  put_message(db, key, "m4", "in", "[attachment: doc.pdf]", 1'700'000'220'000);
  // The row is keyed by m4, whose body names the same doc.pdf as the descriptor.
  MUST(store::put_pending_attachment(
      db, "m4", messaging::encrypt_history(key, descriptor_payload("blob-doc"))));
  put_message(db, key, "e5", "in", "staged text", 1'700'000'280'000);
  // The staged record repeats the id and text of chat row e5, so this message exists in both
  // places at once.
  MUST(store::put_inbound_pending(
      db, "e5", "alice",
      messaging::encrypt_history(key, staged_record("e5", "alice", "e5", "staged text"))));
  MUST(store::create_group(db, "g1", "Team", "alice", 1000));
  MUST(store::add_group_member(db, "g1", "alice", "mb-alice", "admin"));
  MUST(store::add_group_member(db, "g1", "bob", "mb-bob", "member"));
  base::Bytes session = byte_range(16);
  MUST(store::put_crypto_session(db, {.contact_id = "alice",
                                      .device_id = "primary",
                                      .session_id = "s1",
                                      .session_blob = session,
                                      .trust_state = "Verified",
                                      .safety_number_hash = "x"}));
  // The stem must match the path in m3's body. The 300 bytes run 0 to 255, then 0 to 43.
  MUST(media::store_media_for_stem(media::media_key(key), media_dir, kPhotoStem, "photo.png",
                                   "image/png", byte_range(300)));
}

// Every data class of two exports is equal.
inline void expect_same(const vaultflow::DataExport& got, const vaultflow::DataExport& want) {
  // EXPECT rather than ASSERT lets one run report every class that differs.
  EXPECT_EQ(got.threads, want.threads);
  EXPECT_EQ(got.messages, want.messages);
  EXPECT_EQ(got.contacts, want.contacts);
  EXPECT_EQ(got.groups, want.groups);
  EXPECT_EQ(got.members, want.members);
  EXPECT_EQ(got.media, want.media);
  EXPECT_EQ(got.inbound_pending, want.inbound_pending);
  EXPECT_EQ(got.pending_attachments, want.pending_attachments);
}

}  // namespace messenger_app::testing
