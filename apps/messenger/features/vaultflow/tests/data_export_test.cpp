/*
 * Checks that a profile's contacts, groups, messages, staged rows and media can be exported,
 * carried as JSON and imported into another profile that has its own key. export_data and
 * import_data handle the database, while export_media and import_media handle the sealed files and
 * are called separately. The tests fill a profile with populate, damage or restrict one part of
 * it, and then look at the exported lists or at the receiving database. Import is expected to add
 * to what is already there: it can be repeated, keeps local choices, and writes nothing when it
 * refuses a record.
 */
#include "messenger_app/vaultflow/data_export.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "messenger_app/testing/backup_fixture.h"
#include "messenger_app/vaultflow/media_export.h"

namespace {

using namespace messenger_app::testing;
using namespace messenger_app::vaultflow;
namespace fs = std::filesystem;

// Filled by position, so a flag later added to the end of ExportSelection keeps its default here
// until it is listed too.
constexpr ExportSelection kEverythingExported{true, true, true, true};

// The order of the members matters: dir comes first because the paths and databases are built from
// it, and it is destroyed last, after the databases inside it. The two keys differ so that a body
// sealed for one profile can't be opened with the other's key.
struct TwoProfiles {
  TempDir dir;
  fs::path media_a = dir.path() / "a" / "attachments";
  fs::path media_b = dir.path() / "b" / "attachments";
  ProfileKey key_a = history_key(0x11);
  ProfileKey key_b = history_key(0x22);
  store::EncryptedDb a = identity_db(dir.path() / "a.db", 1);
  store::EncryptedDb b = identity_db(dir.path() / "b.db", 1);
};

// Attachments are files and not database rows, so they need the second call. Without it,
// comparisons between profiles would not cover the media files.
DataExport full_export(store::EncryptedDb& db, const ProfileKey& key, const fs::path& media) {
  DataExport data = MUST(export_data(db, key, kEverythingExported));
  data.media = MUST(export_media(media, key));
  return data;
}

TEST(DataExport, CarriesAProfileIntoAFreshOneUnderItsOwnKey) {
  TwoProfiles p;
  populate(p.a, p.key_a, p.media_a);
  DataExport exported = full_export(p.a, p.key_a, p.media_a);
  ASSERT_EQ(exported.messages.size(), 5u);
  EXPECT_EQ(base::as_text(exported.messages[0].body), "hello");
  EXPECT_EQ(exported.messages[0].timestamp_bucket, 1'700'000'040'000);
  ASSERT_EQ(exported.contacts.size(), 2u);
  EXPECT_EQ(exported.contacts[0].mailbox, "mb-alice");
  EXPECT_EQ(exported.contacts[0].wallet_address, "tvr1alice");
  // A contact without a stored mailbox is exported with no value, not with an empty string.
  EXPECT_EQ(exported.contacts[1].mailbox, std::nullopt);
  ASSERT_EQ(exported.media.size(), 1u);
  EXPECT_EQ(exported.media[0].blob_id, kPhotoStem);
  EXPECT_EQ(exported.media[0].payload, byte_range(300));
  ASSERT_EQ(exported.inbound_pending.size(), 1u);
  ASSERT_EQ(exported.pending_attachments.size(), 1u);

  // Through the JSON form, as a backup carries it.
  DataExport carried = MUST(wire_json::from_json<DataExport>(wire_json::to_json(exported)));
  expect_same(carried, exported);

  // Imports the record that went through JSON, not the original, so a field lost in that step
  // would show up in the comparisons below.
  ImportCounts counts = MUST(import_data(p.b, p.key_b, carried));
  EXPECT_EQ(counts, (ImportCounts{.threads = 1, .messages = 5, .contacts = 2}));
  auto media = MUST(import_media(p.media_b, p.key_b, carried));
  EXPECT_EQ(media.stored, 1u);
  EXPECT_EQ(media.skipped, 0u);

  // Every stored body is sealed under the new profile's key.
  for (const auto& row : MUST(store::list_chat_messages(p.b, "chat-alice"))) {
    // Opening with the exporting profile's key must fail; success would mean a blob had been
    // copied over without being sealed again.
    EXPECT_FALSE(messenger_app::messaging::decrypt_history(p.key_a, row.encrypted_body_blob));
  }
  // Exporting the second profile and comparing it with the first also covers what the counts don't
  // report, such as staged rows and pending attachments.
  expect_same(full_export(p.b, p.key_b, p.media_b), exported);
  std::optional<base::Bytes> identity = MUST(store::get_crypto_contact_identity(p.b, "alice"));
  EXPECT_EQ(identity, base::Bytes(kAliceIdentity.begin(), kAliceIdentity.end()));

  // A second import writes no message, attachment or staged row again.
  counts = MUST(import_data(p.b, p.key_b, carried));
  // The counts differ in meaning: messages counts newly written rows, so it falls from 5 to 0,
  // while threads and contacts count entries that were already present as well.
  EXPECT_EQ(counts, (ImportCounts{.threads = 1, .messages = 0, .contacts = 2}));
  EXPECT_EQ(MUST(store::list_inbound_pending(p.b)).size(), 1u);
  EXPECT_EQ(MUST(store::pending_attachments(p.b, std::nullopt)).size(), 1u);
  expect_same(full_export(p.b, p.key_b, p.media_b), exported);
}

TEST(DataExport, SelectionsLeaveTheOtherListsEmpty) {
  TwoProfiles p;
  populate(p.a, p.key_a, p.media_a);
  // Flags not named stay off. Members have no flag of their own in these calls: they stay empty
  // here and come along with groups below.
  DataExport contacts = MUST(export_data(p.a, p.key_a, {.contacts = true}));
  EXPECT_EQ(contacts.contacts.size(), 2u);
  EXPECT_TRUE(contacts.threads.empty() && contacts.messages.empty() && contacts.groups.empty() &&
              contacts.members.empty() && contacts.inbound_pending.empty() &&
              contacts.pending_attachments.empty() && contacts.media.empty());
  DataExport groups = MUST(export_data(p.a, p.key_a, {.groups = true}));
  EXPECT_EQ(groups.groups, (std::vector<GroupEntry>{{"g1", "Team", "alice", 1000}}));
  EXPECT_EQ(groups.members.size(), 2u);
  EXPECT_TRUE(groups.contacts.empty() && groups.messages.empty());
}

TEST(DataExport, AnUnreadableBodyIsLeftOutUnlessAPendingAttachmentNeedsIt) {
  TwoProfiles p;
  populate(p.a, p.key_a, p.media_a);
  // Replaces the stored body of an existing message with 30 bytes that were never sealed, so
  // decrypting that row fails while the row itself remains.
  auto corrupt = [&](std::string_view id) {
    base::Bytes garbage = byte_range(30);
    MUST(store::put_chat_message(p.a, {.message_id = id,
                                       .chat_id = "chat-alice",
                                       .direction = "in",
                                       .status = "Fetched",
                                       .body = garbage}));
  };
  // No pending attachment refers to m2, so it is dropped and the export goes on with 4 of the 5
  // messages.
  corrupt("m2");
  DataExport data = MUST(export_data(p.a, p.key_a, kEverythingExported));
  EXPECT_EQ(data.messages.size(), 4u);
  for (const auto& m : data.messages) EXPECT_NE(m.message_id, "m2");

  // A pending attachment depends on m4. Dropping the message would leave a record that import_data
  // refuses, because the attachment would name a message not in it, so the export stops instead.
  corrupt("m4");
  auto refused = export_data(p.a, p.key_a, kEverythingExported);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, AppError::Kind::MetaInvalid);
}

TEST(DataExport, StagedRowsThatCannotBeCarriedStopTheExport) {
  // carried is compared only when the export succeeds. It is 1 in those rows because populate
  // stages one row of its own, which is still exported while the added row is left out.
  struct Case {
    const char* what;
    base::Bytes sealed_record;
    bool exports;
    size_t carried;
  };
  ProfileKey key = history_key(0x11);
  // The explicit lengths keep the embedded zero bytes. Without them each literal would end at its
  // first character, a zero, and ack would be empty.
  std::string ack = std::string("\0TACK01\0", 8) + std::string("\0\2m1", 4);
  std::vector<Case> cases;
  cases.push_back({"unbound",
                   messenger_app::messaging::encrypt_history(
                       key, staged_record("e9", "alice", std::nullopt, "x")),
                   true, 1});
  // The record names e8, but the loop below stores each one under e9. A record that names a
  // different envelope stops the export, while one that names none is merely left out.
  cases.push_back(
      {"other envelope",
       messenger_app::messaging::encrypt_history(key, staged_record("e8", "alice", "e8", "x")),
       false, 0});
  // A staged receipt or control makes no chat row: it is left out, and the export goes on.
  cases.push_back(
      {"receipt",
       messenger_app::messaging::encrypt_history(key, staged_record("e9", "alice", "e9", ack)),
       true, 1});
  // This one decrypts but does not parse as a record, whereas the next can't be decrypted at all.
  // Both have to end in the same error.
  cases.push_back({"not a record",
                   messenger_app::messaging::encrypt_history(key, base::as_bytes("{}")), false, 0});
  cases.push_back({"not sealed", byte_range(23), false, 0});
  for (const Case& c : cases) {
    TwoProfiles p;
    populate(p.a, p.key_a, p.media_a);
    MUST(store::put_inbound_pending(p.a, "e9", "alice", c.sealed_record));
    auto data = export_data(p.a, p.key_a, kEverythingExported);
    ASSERT_EQ(data.has_value(), c.exports) << c.what;
    if (data) {
      EXPECT_EQ(data->inbound_pending.size(), c.carried) << c.what;
    } else {
      EXPECT_EQ(data.error().kind, AppError::Kind::MetaInvalid) << c.what;
    }
  }
}

// The messaging worker writes on its own connection while a backup is being made: the export
// must not need the write lock, and sees only what was committed.
TEST(DataExport, ReadsWhileAnotherConnectionHoldsTheWriteLock) {
  TwoProfiles p;
  populate(p.a, p.key_a, p.media_a);
  store::EncryptedDb worker = MUST(store::EncryptedDb::open(p.dir.path() / "a.db", test_key(9)));
  // The immediate transaction takes the write lock at once, so it is already held when the export
  // starts.
  store::TxScope writing = MUST(worker.immediate_tx());
  put_message(worker, p.key_a, "m9", "in", "while exporting", 1'700'000'400'000);

  auto started = std::chrono::steady_clock::now();
  DataExport data = MUST(export_data(p.a, p.key_a, kEverythingExported));
  // An export that wanted the write lock might wait for it and still succeed in the end, so the
  // time limit is needed as well as the result.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  // m9 is written but not committed, so the count stays at 5. It becomes 6 only after the commit
  // below.
  EXPECT_EQ(data.messages.size(), 5u);
  MUST(writing.commit());
  EXPECT_EQ(MUST(export_data(p.a, p.key_a, kEverythingExported)).messages.size(), 6u);
}

TEST(DataImport, ContactsMergeByTrustRankAndKeepTheirPinnedIdentity) {
  // The two identities share their ed25519 value and differ in curve25519. Only the first has the
  // same curve key as the imported contact, and the merge depends on that key.
  const std::string other_ed = R"({"ed25519_b64":"b3RoZXI","curve25519_b64":"Y3YtYWxpY2U"})";
  const std::string other_key = R"({"ed25519_b64":"b3RoZXI","curve25519_b64":"b3RoZXI"})";
  struct Case {
    const char* what;
    std::optional<std::string> local_trust;
    std::string local_identity;
    std::optional<std::string> local_wallet;
    std::string want_trust;
    std::string want_identity;
    std::optional<std::string> want_wallet;
    std::optional<std::string> want_mailbox;
  };
  const std::string alice(kAliceIdentity);
  // The imported contact is the same in each row, so the local state decides the outcome. Trust
  // can rise from Unverified but Blocked is not lifted, a local wallet is kept, and an identity is
  // filled in only where none was stored. With the same curve key but another identity the wallet
  // is still taken and the mailbox is not; with another curve key neither is.
  const Case cases[] = {
      {"new contact", std::nullopt, "", std::nullopt, "Verified", alice, "tvr1alice", "mb-new"},
      {"blocked stays", "Blocked", alice, std::nullopt, "Blocked", alice, "tvr1alice", "mb-new"},
      {"unverified rises", "Unverified", alice, "tvr1local", "Verified", alice, "tvr1local",
       "mb-new"},
      {"empty identity", "Verified", "", std::nullopt, "Verified", alice, "tvr1alice", "mb-new"},
      {"same curve key", "Verified", other_ed, std::nullopt, "Verified", other_ed, "tvr1alice",
       std::nullopt},
      {"other key", "Verified", other_key, std::nullopt, "Verified", other_key, std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    TempDir dir;
    store::EncryptedDb db = identity_db(dir.path() / "p.db", 1);
    // Without a local trust value the contact is not created, which is the "new contact" row.
    if (c.local_trust) {
      MUST(store::put_crypto_contact(db, "alice", c.local_wallet, base::as_bytes(c.local_identity),
                                     *c.local_trust));
    }
    DataExport data;
    data.contacts.push_back(
        {"alice", "Verified", base::Bytes(alice.begin(), alice.end()), "tvr1alice", "mb-new"});
    ASSERT_TRUE(import_data(db, history_key(1), data).has_value()) << c.what;
    EXPECT_EQ(MUST(store::get_crypto_contact_trust(db, "alice")), c.want_trust) << c.what;
    std::optional<base::Bytes> identity = MUST(store::get_crypto_contact_identity(db, "alice"));
    EXPECT_EQ(identity ? std::string(base::as_text(*identity)) : "", c.want_identity) << c.what;
    EXPECT_EQ(MUST(store::get_crypto_contact_wallet(db, "alice")), c.want_wallet) << c.what;
    // The mailbox is kept apart from the contact row, as a blob under "mb:" and the contact id, so
    // it needs its own check.
    auto mailbox = store::get_blob(db, "mb:alice");
    EXPECT_EQ(
        mailbox ? std::optional<std::string>(std::string(base::as_text(*mailbox))) : std::nullopt,
        c.want_mailbox)
        << c.what;
  }
}

TEST(DataImport, AStoredMailboxAndExistingGroupsStayAsTheyAre) {
  TempDir dir;
  store::EncryptedDb db = identity_db(dir.path() / "p.db", 1);
  MUST(store::put_blob(db, "mb:alice", base::as_bytes("mb-local")));
  MUST(store::create_group(db, "g1", "Local name", "me", 5));
  MUST(store::add_group_member(db, "g1", "me", "mb-me", "owner"));
  DataExport data;
  data.contacts.push_back({"alice", "Verified", {}, std::nullopt, "mb-new"});
  // g1 exists locally and g2 does not. Membership follows the group: bob is not added to the
  // existing g1, while carol arrives together with the new g2. A backup therefore can't change who
  // belongs to a group already in use.
  data.groups = {{"g1", "Backup name", "alice", 1}, {"g2", "New", "alice", 2}};
  data.members = {{"g1", "bob", "mb-bob", "member"}, {"g2", "carol", "mb-carol", "admin"}};
  MUST(import_data(db, history_key(1), data));
  EXPECT_EQ(base::as_text(*store::get_blob(db, "mb:alice")), "mb-local");
  EXPECT_EQ(MUST(store::list_groups(db)),
            (std::vector<store::GroupListItem>{{"g1", "Local name", "me", 5},
                                               {"g2", "New", "alice", 2}}));
  EXPECT_EQ(MUST(store::list_group_members(db, "g1")),
            (std::vector<store::GroupMemberItem>{{"me", "mb-me", "owner"}}));
  EXPECT_EQ(MUST(store::list_group_members(db, "g2")),
            (std::vector<store::GroupMemberItem>{{"carol", "mb-carol", "admin"}}));
}

TEST(DataImport, ARefusedRecordLeavesNothingBehind) {
  struct Case {
    const char* what;
    std::string pending_message;
    base::Bytes descriptor;
  };
  // Each row breaks one half of the pair: first a valid descriptor for an unknown message, then a
  // known message with bytes that are not a descriptor.
  const Case cases[] = {
      {"message not in the record", "m-missing", descriptor_payload("b")},
      {"not a descriptor", "m1", base::Bytes{1, 2, 3}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    store::EncryptedDb db = identity_db(dir.path() / "p.db", 1);
    DataExport data;
    // Thread, message and contact are acceptable by themselves; only the pending attachment is
    // not. Finding none of them afterwards shows that the import takes effect as a whole or not at
    // all.
    data.threads.push_back({"chat-alice", "alice", "Verified"});
    data.messages.push_back(
        {"m1", "chat-alice", "in", std::nullopt, "Fetched", byte_range(4), 60000});
    data.contacts.push_back({"alice", "Verified", {}, std::nullopt, std::nullopt});
    data.pending_attachments.push_back({c.pending_message, c.descriptor});
    auto imported = import_data(db, history_key(1), data);
    ASSERT_FALSE(imported.has_value()) << c.what;
    EXPECT_EQ(imported.error().kind, AppError::Kind::MetaInvalid) << c.what;
    EXPECT_TRUE(MUST(store::list_chat_threads(db)).empty()) << c.what;
    EXPECT_FALSE(MUST(store::chat_message_exists(db, "m1"))) << c.what;
    EXPECT_TRUE(MUST(store::list_crypto_contacts(db)).empty()) << c.what;
  }
}

// An incoming attachment whose file is already here and opens is not queued again.
TEST(DataImport, APresentMediaFileIsNotQueuedAgain) {
  TwoProfiles p;
  ProfileKey& key = p.key_b;
  put_message(p.b, key, "m3", "in", photo_body(p.media_b), 60000);
  // Sealed with the media key derived from the receiving profile's key, because the file has to
  // open and not merely exist for the download to be skipped.
  MUST(messenger_app::media::store_media_for_stem(messenger_app::media::media_key(key), p.media_b,
                                                  kPhotoStem, "photo.png", "image/png",
                                                  byte_range(5)));
  DataExport data;
  // The imported m3 body is only three bytes and doesn't mention the photo. The message is already
  // stored, so its local body, which refers to the file, is the one that counts. m6 has no such
  // file and stays queued.
  data.messages.push_back({"m3", "chat-alice", "in", "m3", "Fetched", byte_range(3), 60000});
  data.messages.push_back({"m6", "chat-alice", "in", "m6", "Fetched", byte_range(3), 60000});
  data.pending_attachments = {{"m3", descriptor_payload("b3")}, {"m6", descriptor_payload("b6")}};
  MUST(import_data(p.b, key, data));
  auto pending = MUST(store::pending_attachments(p.b, std::nullopt));
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].message_id, "m6");
}

TEST(DataExportJson, ReadsOlderRecordsAndWritesPairsAsArrays) {
  // This record lacks relay_envelope_id and the three lists media, inbound_pending and
  // pending_attachments; all of them read as empty. The record further down lacks members, which
  // is required, and is refused.
  auto old = wire_json::from_json<DataExport>(
      R"({"threads":[],"messages":[{"message_id":"m","chat_id":"c","direction":"in",)"
      R"("status":"Fetched","body":[104,105],"timestamp_bucket":60000}],"contacts":[],)"
      R"("groups":[],"members":[]})");
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->messages[0].relay_envelope_id, std::nullopt);
  EXPECT_TRUE(old->media.empty() && old->inbound_pending.empty() &&
              old->pending_attachments.empty());
  EXPECT_FALSE(
      wire_json::from_json<DataExport>(R"({"threads":[],"messages":[],"contacts":[],"groups":[]})")
          .has_value());

  DataExport data;
  data.pending_attachments.push_back({"m1", {0, 255}});
  data.contacts.push_back({"c", "Verified", {}, std::nullopt, std::nullopt});
  // Absent values are not all written alike: a missing wallet_address appears as null, while a
  // missing mailbox is left out altogether.
  EXPECT_EQ(
      wire_json::to_json(data),
      R"({"threads":[],"messages":[],"contacts":[{"contact_id":"c","trust_state":)"
      R"("Verified","identity_public_blob":[],"wallet_address":null}],"groups":[],)"
      R"("members":[],"media":[],"inbound_pending":[],"pending_attachments":[["m1",[0,255]]]})");
}

TEST(MediaImport, WritesOnlyPlainFileNamesInsideTheDirectory) {
  TempDir dir;
  fs::path media = dir.path() / "p" / "attachments";
  DataExport data;
  // Eight ids, of which only the last is a plain file name, hence 1 stored and 7 skipped. A bad id
  // skips its own entry and does not stop the import. The length given for "a\0b" keeps its zero
  // byte; without it the id would be just "a".
  for (std::string id :
       {std::string(""), std::string("a\0b", 3), std::string(".."), std::string("."),
        std::string("x/y"), std::string("/abs"), std::string("../up"), kPhotoStem}) {
    data.media.push_back({id, "f.png", "image/png", byte_range(4)});
  }
  auto counts = MUST(import_media(media, history_key(1), data));
  EXPECT_EQ(counts.stored, 1u);
  EXPECT_EQ(counts.skipped, 7u);
  std::vector<fs::path> written;
  // The walk starts at the temporary directory, two levels above the media directory, so a file
  // written through "../up" would be found too.
  for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
    if (entry.is_regular_file()) written.push_back(entry.path());
  EXPECT_EQ(written, (std::vector<fs::path>{media / (kPhotoStem + ".tavm")}));

  // Nothing to write creates nothing.
  TempDir empty;
  // With no media in the record the import succeeds with zero counts and must not create the
  // target directory.
  EXPECT_EQ(MUST(import_media(empty.path() / "m", history_key(1), DataExport{})).stored, 0u);
  EXPECT_FALSE(fs::exists(empty.path() / "m"));
}

TEST(MediaExport, RefusesMoreThanItsBoundBeforeOpeningAnything) {
  TempDir dir;
  ProfileKey key = history_key(1);
  MUST(messenger_app::media::store_media_for_stem(messenger_app::media::media_key(key), dir.path(),
                                                  kPhotoStem, "a", "b", byte_range(100)));
  // A file that does not open is left out.
  std::ofstream(dir.path() / (std::string(64, 'b') + ".tavm")) << "not sealed";
  EXPECT_EQ(MUST(export_media(dir.path(), key)).size(), 1u);

  // This file alone is exactly as large as the bound, and the sealed photo beside it pushes the
  // total over. It would have been left out as unreadable, yet it still counts, because the sizes
  // are added up before any file is opened.
  fs::resize_file(dir.path() / (std::string(64, 'b') + ".tavm"), kMaxBackupMediaBytes);
  auto refused = export_media(dir.path(), key);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, AppError::Kind::BackupTooLarge);
  EXPECT_EQ(refused.error().limit, kMaxBackupMediaBytes);
  // The error carries both the bound and the size that was found, so a caller can report how far
  // over the limit the media is.
  EXPECT_GT(refused.error().size, kMaxBackupMediaBytes);
}

}  // namespace
