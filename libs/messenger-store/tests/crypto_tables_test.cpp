/*
 * Exercises the tables for identities, prekeys, sessions and contacts, mainly what a repeated put
 * replaces and what it keeps. Sessions are stored through the fixture and then backdated with SQL,
 * because the newest one of a device is the one that is returned. Contacts are taken through a
 * table of trust and key changes, with their times checked after each step. Several tests write a
 * value of the wrong storage class to show that a failed read is reported as an error and not
 * taken for missing data.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/testing/byte_fixtures.h"
#include "messenger_store/chats.h"
#include "messenger_store/contacts.h"
#include "messenger_store/device_keys.h"
#include "messenger_store/sessions.h"
#include "support.h"

namespace {

using messenger_store::EncryptedDb;
using messenger_store::NewCryptoSession;
using messenger_store::StoreError;
using namespace store_test;

using base::testing::bytes;
// Copies a secret into plain Bytes so that it can be compared with the byte fixtures. It overloads
// the imported bytes, so both sides of a comparison are written alike.
base::Bytes bytes(const base::SecretBytes& secret) {
  return base::Bytes(secret.data(), secret.data() + secret.size());
}

// Gives each test a new database, with helpers that store, backdate and look up sessions.
class StoreCryptoTables : public ::testing::Test {
 protected:
  // The session's blob is its own id as text, so a test can tell from the blob which session it
  // got back.
  void put_session(std::string_view contact, std::string_view device, std::string_view session,
                   bool stale = false, std::string_view trust = "Verified") {
    MUST(messenger_store::put_crypto_session(
        db_, NewCryptoSession{.contact_id = contact,
                              .device_id = device,
                              .session_id = session,
                              .session_blob = base::as_bytes(session),
                              .trust_state = trust,
                              .safety_number_hash = "12345",
                              .stale_after_restore = stale}));
  }
  // Stands in for waiting: sessions stored one after another can share a millisecond, and the
  // choice of the newest needs distinct times.
  void set_updated(std::string_view session, int64_t at) {
    MUST(db_.connection().execute("UPDATE crypto_sessions SET updated_at=" + std::to_string(at) +
                                  " WHERE session_id='" + std::string(session) + "'"));
  }
  // Returns the id of the session the store picks for this device, or nullopt if it has none.
  std::optional<std::string> newest(std::string_view contact, std::string_view device) {
    auto row = MUST(messenger_store::get_crypto_session(db_, contact, device));
    if (!row) return std::nullopt;
    return row->session_id;
  }
  bool send_allowed(std::string_view contact, std::string_view device) {
    return MUST(messenger_store::crypto_session_send_allowed(db_, contact, device));
  }

  TempDir dir_;
  EncryptedDb db_ = open_store(dir_.file("messenger.db"));
};

TEST_F(StoreCryptoTables, IdentitiesAndPrekeys) {
  EXPECT_FALSE(MUST(messenger_store::get_crypto_identity(db_, "primary")));
  MUST(messenger_store::put_crypto_identity(db_, "primary", bytes("pub"), bytes("priv"), 1));
  // The same name replaces both blobs, so the two rows counted below are "primary" and "request".
  MUST(messenger_store::put_crypto_identity(db_, "primary", bytes("pub2"), bytes("priv2"), 1));
  MUST(messenger_store::put_crypto_identity(db_, "request", bytes("r"), bytes(""), 7));
  auto primary = MUST(messenger_store::get_crypto_identity(db_, "primary"));
  ASSERT_TRUE(primary);
  EXPECT_EQ(primary->public_blob, bytes("pub2"));
  EXPECT_EQ(bytes(primary->private_blob), bytes("priv2"));
  EXPECT_EQ(primary->suite_id, 1);
  auto request = MUST(messenger_store::get_crypto_identity(db_, "request"));
  EXPECT_EQ(request->suite_id, 7);
  EXPECT_EQ(request->private_blob.size(), 0u);  // an empty blob, not NULL
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM crypto_identity"), 2);

  MUST(messenger_store::put_prekey(db_, "signed-0", "signed", bytes("spk"), "available"));
  MUST(messenger_store::put_prekey(db_, "signed-0", "signed", bytes("spk2"), "available"));
  MUST(messenger_store::put_prekey(db_, "otk-1", "one_time", bytes("otk"), "available"));
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM crypto_prekeys"), 2);
  // put_prekey takes only a public blob and leaves the private column NULL.
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM crypto_prekeys WHERE private_blob IS NULL"), 2);
  // The hex of "spk2", the blob of the second put: the same key id replaced its row and did not
  // add one.
  EXPECT_EQ(texts(db_, "SELECT hex(public_blob) FROM crypto_prekeys WHERE key_id='signed-0'"),
            std::vector<std::string>{"73706B32"});

  // Text in a blob column has to surface as a database error; an empty result would look as if no
  // identity had been created yet.
  MUST(db_.connection().execute("UPDATE crypto_identity SET identity_private_blob='text'"));
  auto broken = messenger_store::get_crypto_identity(db_, "primary");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, StoreError::Kind::Db);
}

TEST_F(StoreCryptoTables, NewestSessionOfADeviceWins) {
  EXPECT_FALSE(newest("alice", "primary"));
  // s1 is moved back to 100, while s2 keeps the current time and so is the newer one.
  put_session("alice", "primary", "s1");
  set_updated("s1", 100);
  put_session("alice", "primary", "s2");
  put_session("alice", "tablet", "s3");
  set_updated("s3", 50);
  EXPECT_EQ(newest("alice", "primary"), "s2");

  // Lists the sessions of every device of the contact, older ones included, where
  // get_crypto_session returns one for a single device.
  auto all = MUST(messenger_store::list_crypto_sessions_all(db_, "alice"));
  std::vector<std::string> order;
  for (const auto& item : all) order.push_back(item.device_id + "/" + item.session.session_id);
  EXPECT_EQ(order, (std::vector<std::string>{"primary/s2", "primary/s1", "tablet/s3"}));
  EXPECT_EQ(bytes(all[0].session.session_blob), bytes("s2"));
  EXPECT_EQ(all[0].session.safety_number_hash, "12345");
  EXPECT_TRUE(MUST(messenger_store::list_crypto_sessions_all(db_, "bob")).empty());

  // The same session id replaces its row whole, whoever it belonged to.
  put_session("bob", "laptop", "s1", true, "Unverified");
  EXPECT_EQ(newest("bob", "laptop"), "s1");
  // Alice had three sessions; s1 now belongs to bob, which leaves s2 and s3.
  EXPECT_EQ(MUST(messenger_store::list_crypto_sessions_all(db_, "alice")).size(), 2u);
  auto moved = MUST(messenger_store::get_crypto_session(db_, "bob", "laptop"));
  EXPECT_EQ(moved->trust_state, "Unverified");
  EXPECT_TRUE(moved->stale_after_restore);
}

// A row must match both contact and device to be deleted: s3 shares only the contact and s4 only
// the device, and both stay. Both sessions of the tablet go, not just the newest, since otherwise
// the older one would become current again.
TEST_F(StoreCryptoTables, DroppingADeviceRemovesAllItsSessionsAndNoOtherDevices) {
  put_session("alice", "tablet", "s1");
  set_updated("s1", 100);
  put_session("alice", "tablet", "s2");
  put_session("alice", "primary", "s3");
  put_session("bob", "tablet", "s4");
  EXPECT_EQ(MUST(messenger_store::delete_crypto_sessions_of_device(db_, "alice", "tablet")), 2u);
  EXPECT_FALSE(newest("alice", "tablet"));
  EXPECT_EQ(newest("alice", "primary"), "s3");
  EXPECT_EQ(newest("bob", "tablet"), "s4");
  // Having nothing left to delete is a count of 0 and not an error.
  EXPECT_EQ(MUST(messenger_store::delete_crypto_sessions_of_device(db_, "alice", "tablet")), 0u);
}

TEST_F(StoreCryptoTables, StaleSessionsMayNotSend) {
  // Marking an empty table succeeds with 0, and a device without a session may not send.
  EXPECT_EQ(MUST(messenger_store::mark_all_crypto_sessions_stale(db_)), 0u);
  EXPECT_FALSE(send_allowed("alice", "primary"));
  put_session("alice", "primary", "s1");
  put_session("bob", "primary", "s2", true);
  EXPECT_TRUE(send_allowed("alice", "primary"));
  EXPECT_FALSE(send_allowed("bob", "primary"));
  // The count covers both rows, including s2, which was stale already.
  EXPECT_EQ(MUST(messenger_store::mark_all_crypto_sessions_stale(db_)), 2u);
  EXPECT_FALSE(send_allowed("alice", "primary"));
  // A session stored after the marking lets the device send again, although s1 is still there and
  // stale.
  put_session("alice", "primary", "s3");
  EXPECT_TRUE(send_allowed("alice", "primary"));
  // Any non-zero flag reads as stale.
  MUST(db_.connection().execute("UPDATE crypto_sessions SET stale_after_restore=7"));
  EXPECT_FALSE(send_allowed("alice", "primary"));
  // A read error passes through rather than reading as "not allowed".
  MUST(db_.connection().execute("UPDATE crypto_sessions SET trust_state=x'00'"));
  // The blob written into the text column makes the row unreadable. If that came back as false, a
  // caller would take a damaged store for a stale session.
  auto broken = messenger_store::crypto_session_send_allowed(db_, "alice", "primary");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, StoreError::Kind::Db);
}

// One contact taken through trust changes and an identity change, step by step.
TEST_F(StoreCryptoTables, ContactTrustAndIdentityChangeTransitions) {
  // What a step should do to verified_at: leave it NULL, keep the earlier value, or set it to the
  // current time.
  enum class Time { Null, Kept, Fresh };
  // The contact as it should read after a step. The steps build on one another, so their order
  // matters.
  struct State {
    std::string trust;
    std::optional<std::string> wallet;
    std::string identity;
    Time verified;
  };
  struct Step {
    const char* name;
    std::function<void()> run;
    State after;
  };
  using messenger_store::clear_crypto_contact_wallet;
  using messenger_store::put_crypto_contact;
  using messenger_store::set_crypto_contact_trust;
  const std::string id = "alice";
  // Passing no wallet to put_crypto_contact keeps the stored one, so the step with key-B still
  // shows "tav1w1"; a wallet goes away only through clear_crypto_contact_wallet. Likewise
  // verified_at moves only when trust is set with the last argument true. A put with the state
  // "Verified" does not touch it.
  const Step steps[] = {
      {"first seen, unverified",
       [&] { MUST(put_crypto_contact(db_, id, std::nullopt, bytes("key-A"), "Unverified")); },
       {"Unverified", std::nullopt, "key-A", Time::Null}},
      {"wallet bound",
       [&] { MUST(put_crypto_contact(db_, id, "tav1w1", bytes("key-A"), "Unverified")); },
       {"Unverified", "tav1w1", "key-A", Time::Null}},
      {"trust set without verifying",
       [&] { MUST(set_crypto_contact_trust(db_, id, "PendingInbound", false)); },
       {"PendingInbound", "tav1w1", "key-A", Time::Null}},
      {"verified",
       [&] { MUST(set_crypto_contact_trust(db_, id, "Verified", true)); },
       {"Verified", "tav1w1", "key-A", Time::Fresh}},
      {"identity changed: new key, wallet kept",
       [&] { MUST(put_crypto_contact(db_, id, std::nullopt, bytes("key-B"), "IdentityChanged")); },
       {"IdentityChanged", "tav1w1", "key-B", Time::Kept}},
      {"wallet cleared on the change",
       [&] { MUST(clear_crypto_contact_wallet(db_, id)); },
       {"IdentityChanged", std::nullopt, "key-B", Time::Kept}},
      {"change accepted unverified",
       [&] { MUST(set_crypto_contact_trust(db_, id, "Unverified", false)); },
       {"Unverified", std::nullopt, "key-B", Time::Kept}},
      {"verified again",
       [&] { MUST(set_crypto_contact_trust(db_, id, "Verified", true)); },
       {"Verified", std::nullopt, "key-B", Time::Fresh}},
      {"new wallet",
       [&] { MUST(put_crypto_contact(db_, id, "tav1w2", bytes("key-B"), "Verified")); },
       {"Verified", "tav1w2", "key-B", Time::Kept}},
      {"blocked",
       [&] { MUST(set_crypto_contact_trust(db_, id, "Blocked", false)); },
       {"Blocked", "tav1w2", "key-B", Time::Kept}},
  };

  // Stands -1 in for NULL, so that "not verified yet" can be compared as a number.
  auto verified_at = [&] {
    return scalar(db_, "SELECT ifnull(verified_at, -1) FROM crypto_contacts");
  };
  std::optional<int64_t> first_seen;
  int64_t verified_before = -1;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Sets an existing verified_at back to 5 before each step, and verified_before with it.
    // Otherwise a step that wrongly renewed the time within the same millisecond would pass as
    // Kept.
    MUST(db_.connection().execute(
        "UPDATE crypto_contacts SET verified_at=5 WHERE verified_at IS NOT NULL"));
    if (verified_before != -1) verified_before = 5;
    // Taken before the step, so a renewed time is at least this large, while a kept 5 falls far
    // below it.
    int64_t started = int64_t(base::unix_millis());
    step.run();
    EXPECT_EQ(MUST(messenger_store::get_crypto_contact_trust(db_, id)), step.after.trust);
    EXPECT_EQ(MUST(messenger_store::get_crypto_contact_wallet(db_, id)), step.after.wallet);
    EXPECT_EQ(MUST(messenger_store::get_crypto_contact_identity(db_, id)),
              bytes(step.after.identity));
    int64_t verified = verified_at();
    switch (step.after.verified) {
      case Time::Null:
        EXPECT_EQ(verified, -1);
        break;
      case Time::Kept:
        EXPECT_EQ(verified, verified_before);
        break;
      case Time::Fresh:
        EXPECT_GE(verified, started);
        break;
    }
    verified_before = verified;
    int64_t seen = scalar(db_, "SELECT first_seen_at FROM crypto_contacts");
    if (!first_seen) first_seen = seen;
    // The time of first sight survives every step, the change of key included.
    EXPECT_EQ(seen, *first_seen);
    // Neither a put with a new key nor a change of trust fills identity_changed_at; it is still
    // NULL after every step.
    EXPECT_EQ(scalar(db_, "SELECT count(*) FROM crypto_contacts WHERE identity_changed_at IS NULL"),
              1);
  }
}

TEST_F(StoreCryptoTables, AbsentContactsAndListOrder) {
  using namespace messenger_store;
  // Changing a contact that does not exist succeeds and creates no row, so success does not mean
  // that the contact is there.
  MUST(set_crypto_contact_trust(db_, "ghost", "Verified", true));
  MUST(clear_crypto_contact_wallet(db_, "ghost"));
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM crypto_contacts"), 0);
  EXPECT_FALSE(MUST(get_crypto_contact_trust(db_, "ghost")));
  EXPECT_FALSE(MUST(get_crypto_contact_wallet(db_, "ghost")));
  EXPECT_FALSE(MUST(get_crypto_contact_identity(db_, "ghost")));

  for (const char* id : {"carol", "alice", "bob"}) {
    MUST(put_crypto_contact(db_, id, std::nullopt, bytes("k"), "Unverified"));
  }
  // Three puts in a row can share a millisecond, so the times are set by hand to fix the order.
  MUST(db_.connection().execute(
      "UPDATE crypto_contacts SET first_seen_at = CASE contact_id WHEN 'carol' THEN 1 "
      "WHEN 'alice' THEN 2 ELSE 3 END"));
  // Carol stays at the front, because the list goes by first_seen_at and a rewrite keeps it. A
  // renewed time would move her to the end.
  MUST(put_crypto_contact(db_, "carol", std::nullopt, bytes("k2"), "Blocked"));
  EXPECT_EQ(MUST(list_crypto_contacts(db_)),
            (std::vector<CryptoContactListItem>{
                {"carol", "Blocked"}, {"alice", "Unverified"}, {"bob", "Unverified"}}));
}

// With equal times the order of insertion decides, and "dave" comes first although "bob" sorts
// lower. A rewrite that deleted and reinserted the row would put him last.
TEST_F(StoreCryptoTables, ContactsSeenInTheSameMillisecondKeepTheirOrderWhenOneIsRewritten) {
  using namespace messenger_store;
  for (const char* id : {"dave", "bob"}) {
    MUST(put_crypto_contact(db_, id, std::nullopt, bytes("k"), "Unverified"));
  }
  MUST(db_.connection().execute("UPDATE crypto_contacts SET first_seen_at = 7"));
  MUST(put_crypto_contact(db_, "dave", std::nullopt, bytes("k2"), "Blocked"));
  EXPECT_EQ(MUST(list_crypto_contacts(db_)),
            (std::vector<CryptoContactListItem>{{"dave", "Blocked"}, {"bob", "Unverified"}}));
}

// The staged row names alice as its contact. The second put changes her key and trust and must
// leave that row in place, so a contact cannot be rewritten in a way that clears what is staged
// for it.
TEST_F(StoreCryptoTables, RewritingAContactKeepsItsStagedInbound) {
  MUST(messenger_store::put_crypto_contact(db_, "alice", std::nullopt, bytes("k"), "Unverified"));
  MUST(db_.connection().execute("INSERT INTO inbound_pending VALUES('e1', 'alice', x'01')"));
  MUST(messenger_store::put_crypto_contact(db_, "alice", std::nullopt, bytes("k2"), "Verified"));
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM inbound_pending"), 1);
}

TEST_F(StoreCryptoTables, ChatOrContactExists) {
  MUST(messenger_store::put_chat_thread(db_, "chat-only", "someone", "t"));
  MUST(messenger_store::put_crypto_contact(db_, "contact-only", std::nullopt, bytes("k"), "t"));
  EXPECT_TRUE(MUST(messenger_store::chat_or_contact_exists(db_, "chat-only")));
  EXPECT_TRUE(MUST(messenger_store::chat_or_contact_exists(db_, "contact-only")));
  // "someone" appears only as the contact of the thread "chat-only". The lookup goes by chat id
  // and by stored contacts, so that mention does not count.
  EXPECT_FALSE(MUST(messenger_store::chat_or_contact_exists(db_, "someone")));
  EXPECT_FALSE(MUST(messenger_store::chat_or_contact_exists(db_, "")));
}

}  // namespace
