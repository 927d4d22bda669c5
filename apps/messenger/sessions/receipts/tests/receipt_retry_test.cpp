/*
 * Exercises the stored schedule by which receipts are retried: how long each wait is, how the
 * per-contact map is written and read, when an entry is due, exhausted or expired, and what makes
 * an exhausted one start again. Most tests follow one path: save a map in a scratch database, call
 * one function of the schedule, then load the map again and compare. The database is the shared
 * state, so the order of calls inside a test matters, and several tests save the same map again
 * before the next step. The revival tests also store a swarm of relays, because there a relay
 * address decides which receipts come back.
 */
#include "messenger_app/receipts/receipt_retry.h"

#include <gtest/gtest.h>

#include <ctime>

#include "messenger_app/relay_bootstrap/self_host_relay.h"
#include "messenger_app/swarm_routing/relay_list_store.h"
#include "messenger_app/swarm_routing/swarm_resolution.h"
#include "messenger_app/swarm_routing/swarm_sources.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_store/contacts.h"
#include "messenger_store/kv.h"

namespace messenger_app::messaging::receipt_retry {
namespace {

namespace t = messenger_app::testing;
namespace routing = messenger_app::swarm_routing;
using Kind = MessagingError::Kind;

// The entry() helper reads this contact's map, so tests that write "alice" literally rely on the
// two being the same.
constexpr std::string_view kContact = "alice";
// A fixed time, so that expected values such as kNow + 2'880 do not depend on the clock. The tests
// built on a stored swarm use the system time instead.
constexpr uint64_t kNow = 1'700'000'000;

// Reads the raw stored text without the parser. A key that was not written gives "<absent>", which
// keeps it apart from a stored empty map, "{}".
std::string stored_text(messenger_store::EncryptedDb& db, const std::string& key) {
  auto value = messenger_store::get_blob(db, key);
  return value ? std::string(value->begin(), value->end()) : "<absent>";
}

// An entry with its attempts used up but still young: 100 seconds old, far from the seven-day
// expiry. Whether it was revived therefore shows in attempts alone, 12 before and 0 after. The
// optional mailbox is the one its receipt was prepared for.
Retry exhausted_entry(std::optional<std::string> prepared_mailbox = std::nullopt,
                      uint64_t now = kNow) {
  Retry entry{.attempts = 12, .next_due = now + 4'000, .created_at = now - 100};
  if (prepared_mailbox) entry.prepared = Prepared{"sess", *prepared_mailbox, "env", {1, 2, 3}};
  return entry;
}

class ReceiptRetry : public ::testing::Test {
 protected:
  void put_text(const std::string& key, std::string_view text) {
    t::put(db_, key, base::as_bytes(text));
  }
  // Loads the map from the database on each call, so expectations see what was really saved and
  // not a copy held by the test.
  Retry entry(std::string_view id) { return MUST(load(db_, kContact)).at(std::string(id)); }

  // Declared before db_, since members are built in this order and destroyed in reverse: the
  // directory exists before the database is opened in it and outlives the handle.
  t::TempDir dir_;
  messenger_store::EncryptedDb db_ = t::scratch_db(dir_);
};

// Each row is the range of 20 percent either side of 5 * 2^(attempt - 1) seconds, capped at 3,600.
// Attempt 4 gives 40, so 32 to 48; attempt 11 would give 5,120, is capped, and so spans 2,880 to
// 4,320. Attempt 0 waits like attempt 1, and the huge attempt numbers check that the doubling does
// not overflow.
TEST(ReceiptRetryDelay, DoublesFromFiveSecondsToTheHourWithin20Percent) {
  struct Case {
    uint32_t attempt;
    uint64_t lo, hi;
  } cases[] = {
      {0, 4, 6},          {1, 4, 6},          {2, 8, 12},
      {3, 16, 24},        {4, 32, 48},        {5, 64, 96},
      {6, 128, 192},      {7, 256, 384},      {8, 512, 768},
      {9, 1'024, 1'536},  {10, 2'048, 3'072}, {11, 2'880, 4'320},
      {12, 2'880, 4'320}, {64, 2'880, 4'320}, {UINT32_MAX, 2'880, 4'320},
  };
  for (const auto& c : cases) {
    // The second argument is the random input, reduced modulo the number of values in the range.
    // For attempt 1 there are three, 4 to 6: input 0 gives 4, input 2 gives 6, and input 3 wraps
    // to 4 again.
    EXPECT_EQ(ack_retry_delay(c.attempt, 0), c.lo) << c.attempt;
    EXPECT_EQ(ack_retry_delay(c.attempt, c.hi - c.lo), c.hi) << c.attempt;
    EXPECT_EQ(ack_retry_delay(c.attempt, c.hi - c.lo + 1), c.lo) << c.attempt;  // modulo
    uint64_t any = ack_retry_delay(c.attempt, UINT64_MAX);
    EXPECT_TRUE(any >= c.lo && any <= c.hi) << c.attempt;
  }
}

TEST_F(ReceiptRetry, StoredInByteOrderWithEveryKey) {
  RetryMap map;
  // Inserted in the reverse of the expected order. Keys sort by byte value: "B" is 0x42, "a" is
  // 0x61, and the two-byte UTF-8 letter starts with 0xC3.
  map["\xc3\xa9"] = Retry{};
  map["a"] = Retry{.attempts = 2,
                   .next_due = 10,
                   .created_at = 5,
                   .prepared = Prepared{"s", "mb", "e", {1, 255}}};
  map["B"] = Retry{.attempts = 12,
                   .next_due = 9,
                   .created_at = 1,
                   .expired_at = 7,
                   .expiry_event = "receipt-retry-expired"};
  ASSERT_TRUE(save(db_, kContact, map).has_value());
  // Compares the exact text, so a renamed, reordered or omitted key fails here even if load would
  // still accept it. Unset optional fields are written as null, not left out.
  EXPECT_EQ(stored_text(db_, retry_key(kContact)),
            R"({"B":{"attempts":12,"next_due":9,"created_at":1,"expired_at":7,)"
            R"("expiry_event":"receipt-retry-expired","prepared":null},)"
            R"("a":{"attempts":2,"next_due":10,"created_at":5,"expired_at":null,)"
            R"("expiry_event":null,"prepared":{"session_id":"s","mailbox":"mb",)"
            R"("envelope_id":"e","sealed":[1,255]}},)"
            "\"\xc3\xa9\":{\"attempts\":0,\"next_due\":0,\"created_at\":null,"
            "\"expired_at\":null,\"expiry_event\":null,\"prepared\":null}}");
  EXPECT_EQ(MUST(load(db_, kContact)), map);
  // Saving an empty map stores "{}" and does not remove the key. A contact with nothing stored
  // also loads as an empty map, not as an error.
  ASSERT_TRUE(save(db_, kContact, {}).has_value());
  EXPECT_EQ(stored_text(db_, retry_key(kContact)), "{}");
  EXPECT_TRUE(MUST(load(db_, "nobody")).empty());
}

TEST_F(ReceiptRetry, ReadingIsStrictWhereItMatters) {
  // The accepted rows show that optional and unknown keys are tolerated. The refused ones cover a
  // missing required key, a key repeated at either level, a half-filled prepared object, numbers
  // outside uint32_t (4294967296 is 2^32, one too many), a non-object, trailing text and invalid
  // UTF-8.
  struct Case {
    const char* stored;
    bool reads;
  } cases[] = {
      {R"({"a":{"attempts":1,"next_due":2}})", true},  // optional keys may be missing
      {R"({"a":{"attempts":1,"next_due":2,"later":true}})", true},
      {R"({"a":{"next_due":2}})", false},
      {R"({"a":{"attempts":1}})", false},
      {R"({"a":{"attempts":1,"next_due":2,"attempts":3}})", false},
      {R"({"a":{"attempts":1,"next_due":2},"a":{"attempts":1,"next_due":2}})", false},
      {R"({"a":{"attempts":1,"next_due":2,"prepared":{"session_id":"s","mailbox":"m"}}})", false},
      {R"({"a":{"attempts":-1,"next_due":2}})", false},
      {R"({"a":{"attempts":4294967296,"next_due":2}})", false},
      {R"([])", false},
      {"{\"a\":{\"attempts\":1,\"next_due\":2}} x", false},
      {"\xff", false},
  };
  for (const auto& c : cases) {
    // Overwrites whatever the due check of the previous row left under the same key, so the rows
    // do not affect one another.
    put_text(retry_key(kContact), c.stored);
    auto map = load(db_, kContact);
    EXPECT_EQ(map.has_value(), c.reads) << c.stored;
    // Text that does not read is an error from load, yet the due check on it answers true: the map
    // counts as empty, and "x" is then a new entry that is due at once.
    if (!c.reads) {
      EXPECT_EQ(map.error(), MessagingError(Kind::Crypto)) << c.stored;
      // Due checks answer false rather than fail, and retry from a fresh map.
      EXPECT_TRUE(ack_retry_due(db_, kContact, "x", kNow)) << c.stored;
    }
  }
}

TEST_F(ReceiptRetry, ScheduleFromFreshToExhausted) {
  // Asking about an unknown id has a side effect: it stores an entry created at the given time,
  // which the next line reads back.
  EXPECT_TRUE(ack_retry_due(db_, kContact, "m", kNow));  // fresh: due at once
  EXPECT_EQ(entry("m"), (Retry{.attempts = 0, .next_due = 0, .created_at = kNow}));
  struct Case {
    uint32_t attempts;
    uint64_t next_due;
    uint64_t at;
    bool due;
  } cases[] = {
      {1, kNow + 4, kNow + 3, false},
      {1, kNow + 4, kNow + 4, true},
      {11, kNow + 2'880, kNow + 2'880, true},
      {12, kNow, kNow + 100'000, false},
  };
  for (const auto& c : cases) {
    // Starts from the stored entry so that created_at stays at kNow. No row reaches the seven-day
    // age, so only attempts and next_due decide the answer.
    Retry e = entry("m");
    e.attempts = c.attempts;
    e.next_due = c.next_due;
    ASSERT_TRUE(save(db_, kContact, {{"m", e}}).has_value());
    // An entry is due from next_due itself onward: not at kNow + 3, but at kNow + 4. With 12
    // attempts it is not due even 100,000 seconds past next_due, while 11 still allows one more.
    EXPECT_EQ(ack_retry_due(db_, kContact, "m", c.at), c.due) << c.attempts << " " << c.at;
  }
}

TEST_F(ReceiptRetry, SevenDaysAfterCreationTheEntryExpires) {
  Retry counting{
      .attempts = 3, .next_due = 0, .created_at = kNow, .prepared = Prepared{"s", "mb", "e", {1}}};
  ASSERT_TRUE(save(db_, kContact, {{"m", counting}}).has_value());
  // Seven days are 7 * 86,400 = 604,800 seconds, and this is the last second before the limit.
  // next_due is 0, so age alone can change the answer.
  EXPECT_TRUE(ack_retry_due(db_, kContact, "m", kNow + 604'799));
  EXPECT_EQ(entry("m"), counting);  // ageing changed nothing, so nothing was saved

  // The limit is inclusive. This due check also writes the expiry: it stamps the time and the
  // event name and drops the prepared envelope, but leaves the attempts count as it was.
  EXPECT_FALSE(ack_retry_due(db_, kContact, "m", kNow + 604'800));
  Retry expired = entry("m");
  EXPECT_EQ(expired.expired_at, kNow + 604'800);
  EXPECT_EQ(expired.expiry_event, "receipt-retry-expired");
  EXPECT_EQ(expired.prepared, std::nullopt);
  EXPECT_EQ(expired.attempts, 3u);
  // Never revived, never due again.
  ASSERT_TRUE(ack_retry_new_outgoing(db_, kContact, kNow + 604'900).has_value());
  EXPECT_EQ(entry("m"), expired);
  // A clock behind created_at counts as age 0.
  ASSERT_TRUE(save(db_, kContact, {{"n", Retry{.created_at = kNow}}}).has_value());
  // The times are unsigned, so a plain now - created_at would wrap to an enormous age here and
  // expire the entry at once.
  EXPECT_TRUE(ack_retry_due(db_, kContact, "n", kNow - 1'000'000));
}

TEST_F(ReceiptRetry, RetainKeepsOnlyListedIds) {
  for (const char* id : {"a", "b", "c"})
    ASSERT_TRUE(ack_retry_track(db_, kContact, id, kNow).has_value());
  // Deliberately unsorted, and with an id that has no entry: "b" is dropped, and "zz" must not be
  // created.
  std::vector<std::string> kept = {"c", "a", "zz"};
  ASSERT_TRUE(ack_retry_retain(db_, kContact, kept).has_value());
  auto map = MUST(load(db_, kContact));
  EXPECT_EQ(map.size(), 2u);
  EXPECT_TRUE(map.contains("a") && map.contains("c"));
}

// Covers the three states an entry can be in when a new message goes out: attempts used up, still
// counting, and expired. The expired one also has 12 attempts, so being exhausted is not enough to
// be revived.
TEST_F(ReceiptRetry, NewOutgoingRevivesExhaustedEntriesOnly) {
  RetryMap map = {{"exhausted", exhausted_entry()},
                  {"counting", Retry{.attempts = 5, .next_due = kNow + 80, .created_at = kNow}},
                  {"expired", Retry{.attempts = 12,
                                    .next_due = 0,
                                    .created_at = 1,
                                    .expired_at = 9,
                                    .expiry_event = "receipt-retry-expired"}}};
  ASSERT_TRUE(save(db_, kContact, map).has_value());
  ASSERT_TRUE(ack_retry_new_outgoing(db_, kContact, kNow + 10).has_value());
  // Revival resets attempts and makes the entry due now, but keeps created_at. The seven days go
  // on running from the first creation, so repeated revivals cannot keep an entry alive for good.
  EXPECT_EQ(entry("exhausted"),
            (Retry{.attempts = 0, .next_due = kNow + 10, .created_at = kNow - 100}));
  // Still due at kNow + 80: a new outgoing message does not shorten the wait of an entry that has
  // attempts left.
  EXPECT_EQ(entry("counting"), map["counting"]);
  EXPECT_EQ(entry("expired"), map["expired"]);
  EXPECT_TRUE(ack_retry_due(db_, kContact, "exhausted", kNow + 10));
}

TEST_F(ReceiptRetry, AvailableMailboxVisitsEveryListedContactWithAStoredMap) {
  // The listed contacts: one with a receipt to revive, one with an empty map, one whose map
  // does not read; then one with a receipt but not (or no longer) a contact.
  for (const char* contact : {"alice", "bob", "carol"}) {
    ASSERT_TRUE(messenger_store::put_crypto_contact(db_, contact, std::nullopt, base::Bytes{1},
                                                    "Verified")
                    .has_value());
  }
  ASSERT_TRUE(save(db_, "alice", {{"m", exhausted_entry("mb-target")}}).has_value());
  ASSERT_TRUE(save(db_, "bob", {}).has_value());
  put_text(retry_key("carol"), "not a map");
  ASSERT_TRUE(save(db_, "dave", {{"m", exhausted_entry("mb-target")}}).has_value());

  // The notice names the mailbox that alice's receipt was prepared for, which is enough for a
  // match. No relay list is stored in this test.
  ack_retry_mailbox_available(db_, "mb-target", "http://127.0.0.1:1", kNow);
  EXPECT_EQ(entry("m").attempts, 0u) << "alice";
  EXPECT_EQ(stored_text(db_, retry_key("bob")), "{}");
  // The unreadable map has been replaced by an empty one, and it did not stop the visit to the
  // other contacts.
  EXPECT_EQ(stored_text(db_, retry_key("carol")), "{}");
  // Same receipt and same mailbox as alice's, but without a contact row the map is not visited.
  EXPECT_EQ(MUST(load(db_, "dave")).at("m").attempts, 12u);
}

// Eight relays on a chain swarm: each mailbox is served by five of them. Their places on the
// roster are fixed, so every run spreads the mailboxes alike (random ones left two mailboxes on
// the same five relays in about one run in fifty).
class ReceiptRetryRevival : public ReceiptRetry {
 protected:
  void SetUp() override {
    std::vector<routing::testing::RelayEndpoint> entries;
    for (int i = 0; i < 8; ++i) {
      std::string label = "relay" + std::to_string(i);
      entries.push_back(routing::testing::endpoint(label, "https://" + label + ".swarm.test"));
      entries.back().placement_id.fill(uint8_t(i + 1));
    }
    // The one relay with an onion address, 56 characters long as version 3 onion names are. It is
    // kept in onion_ for the onion pass of the relay comparison.
    entries[0].onion = "http://" + std::string(56, 'o') + ".onion";
    routing::ChainSwarm swarm{.chain_id = "testnet",
                              .genesis = routing::testing::accepted_test_chain().genesis_hex,
                              .roster_epoch = 1,
                              .height = 1,
                              .anchored = true,
                              .verified_at = now_,
                              .endpoints = entries,
                              .tls_spki_next = {}};
    ASSERT_TRUE(routing::store_chain_swarm(db_, swarm).has_value());
    for (const auto& e : entries) all_.push_back(e.https);
    onion_ = *entries[0].onion;
  }
  std::vector<std::string> serving(std::string_view mailbox, bool onion) {
    // Resolves at now_, the time the swarm was stored as verified. If the answer holds no member
    // list, std::get throws and the test fails.
    auto r = routing::resolve_swarm_members_at(db_, mailbox, onion, now_);
    return routing::bases_of(std::get<routing::SwarmResolveMembers::Members>(r.value).members);
  }
  // A relay that serves `yes` and not `no`.
  std::string serving_only(std::string_view yes, std::string_view no) {
    // Two mailboxes with five relays each out of eight share at least two, so a test cannot pick
    // just any member. As both sets have the same size, each has a relay the other lacks unless
    // they are identical.
    auto a = serving(yes, false), b = serving(no, false);
    for (const auto& base : a)
      if (std::find(b.begin(), b.end(), base) == b.end()) return base;
    // A fatal assertion needs a function returning void, so the failure is recorded and an empty
    // address is returned.
    ADD_FAILURE() << "no relay tells the mailboxes apart";
    return "";
  }

  // The chain swarm is verified now, so the revivals run at the system clock too.
  uint64_t now() const { return uint64_t(now_); }

  // Read once for each test object, so the swarm's verification time, the lookups and the revivals
  // share one reading even if the clock ticks during the test.
  int64_t now_ = int64_t(std::time(nullptr));
  std::vector<std::string> all_;
  std::string onion_;
};

TEST_F(ReceiptRetryRevival, MailboxUsesRelayComparesMemberBases) {
  auto members = serving("mb-x", false);
  ASSERT_EQ(members.size(), 5u);
  EXPECT_TRUE(mailbox_uses_relay(db_, "mb-x", members[0], now_));
  // Trailing slashes are ignored in the comparison, however many there are. An empty address, or
  // one that is just a slash, matches no member.
  EXPECT_TRUE(mailbox_uses_relay(db_, "mb-x", members[0] + "//", now_));
  for (const auto& base : all_) {
    bool member = std::find(members.begin(), members.end(), base) != members.end();
    EXPECT_EQ(mailbox_uses_relay(db_, "mb-x", base, now_), member) << base;
  }
  EXPECT_FALSE(mailbox_uses_relay(db_, "mb-x", "", now_));
  EXPECT_FALSE(mailbox_uses_relay(db_, "mb-x", "/", now_));
  // The second pass looks at onion endpoints.
  for (int i = 0; i < 50; ++i) {
    std::string mailbox = "mb-onion-" + std::to_string(i);
    auto onion = serving(mailbox, true);
    bool has_onion = std::find(onion.begin(), onion.end(), onion_) != onion.end();
    // The expected answer comes from the resolver, so the test does not fix which mailboxes the
    // onion relay serves.
    EXPECT_EQ(mailbox_uses_relay(db_, mailbox, onion_ + "/", now_), has_onion) << mailbox;
  }
}

TEST_F(ReceiptRetryRevival, RelayRevivesItsMailboxesOnly) {
  const std::string relay = serving_only("mb-target", "mb-other");
  ASSERT_FALSE(relay.empty());
  // The contact's own mailbox. A relay serving it revives every exhausted receipt of the contact,
  // while a relay serving just a receipt's mailbox revives that receipt.
  put_text("mb:" + std::string(kContact), "mb-other");
  RetryMap map = {{"for-target", exhausted_entry("mb-target", now())},
                  {"for-other", exhausted_entry("mb-other", now())},
                  {"unprepared", exhausted_entry(std::nullopt, now())}};
  ASSERT_TRUE(save(db_, kContact, map).has_value());

  // A mailbox given without a relay: exactly the receipts prepared for it.
  ASSERT_TRUE(resume(db_, kContact, "mb-target", std::nullopt, now()).has_value());
  EXPECT_EQ(entry("for-target").attempts, 0u);
  EXPECT_EQ(entry("for-other").attempts, 12u);
  EXPECT_EQ(entry("unprepared").attempts, 12u);

  // A relay that serves the receipt's mailbox but not the contact's: that receipt only.
  ASSERT_TRUE(save(db_, kContact, map).has_value());
  ack_retry_mailbox_available(db_, "mb-unrelated", relay, now());  // not a listed contact yet
  EXPECT_EQ(entry("for-target").attempts, 12u);
  ASSERT_TRUE(
      messenger_store::put_crypto_contact(db_, kContact, std::nullopt, base::Bytes{1}, "Verified")
          .has_value());
  // The mailbox named here belongs to no receipt and is not the contact's, so the match must come
  // from the relay alone. The same call above changed nothing, because the contact was not yet
  // listed.
  ack_retry_mailbox_available(db_, "mb-unrelated", relay, now());
  EXPECT_EQ(entry("for-target").attempts, 0u);
  EXPECT_EQ(entry("for-other").attempts, 12u);
  EXPECT_EQ(entry("unprepared").attempts, 12u);

  // A relay that serves the contact's own mailbox: every exhausted receipt.
  ASSERT_TRUE(save(db_, kContact, map).has_value());
  // The roles are now swapped: this relay serves "mb-other", the contact's own mailbox, so even
  // the receipt prepared for "mb-target" and the one with no mailbox come back.
  const std::string other_relay = serving_only("mb-other", "mb-target");
  ASSERT_TRUE(resume(db_, kContact, "mb-unrelated", other_relay, now()).has_value());
  for (const char* id : {"for-target", "for-other", "unprepared"})
    EXPECT_EQ(entry(id).attempts, 0u) << id;
}

TEST_F(ReceiptRetryRevival, NoticesOfOneRunReviveWhatEachWouldAlone) {
  const std::string for_target = serving_only("mb-target", "mb-other");
  const std::string for_other = serving_only("mb-other", "mb-target");
  // The contact's own mailbox on neither relay, so that neither revives everything.
  std::string own;
  // The five relays of a suitable mailbox must all come from the six that are neither of the two
  // chosen, so several names may have to be tried. The limit of 200 ends the search, and the
  // assertion after it reports a failure to find one.
  for (int i = 0; own.empty() && i < 200; ++i) {
    const std::string mailbox = "mb-own-" + std::to_string(i);
    const auto members = serving(mailbox, false);
    if (std::find(members.begin(), members.end(), for_target) == members.end() &&
        std::find(members.begin(), members.end(), for_other) == members.end())
      own = mailbox;
  }
  ASSERT_FALSE(own.empty());
  put_text("mb:" + std::string(kContact), own);
  ASSERT_TRUE(
      messenger_store::put_crypto_contact(db_, kContact, std::nullopt, base::Bytes{1}, "Verified")
          .has_value());
  ASSERT_TRUE(save(db_, kContact,
                   {{"for-target", exhausted_entry("mb-target", now())},
                    {"for-other", exhausted_entry("mb-other", now())},
                    {"unprepared", exhausted_entry(std::nullopt, now())}})
                  .has_value());

  // One object takes both notices, so anything it keeps from the first must not hide what the
  // second revives.
  MailboxNotices run(db_);
  run.available("mb-unrelated", for_target, now());
  // Read while the run object is still alive: the revival is stored by the notice itself, not when
  // the run ends.
  EXPECT_EQ(entry("for-target").attempts, 0u);
  EXPECT_EQ(entry("for-other").attempts, 12u);
  run.available("mb-unrelated", for_other, now());
  EXPECT_EQ(entry("for-other").attempts, 0u);
  // Not prepared for any mailbox, so it could come back only through the contact's own, which
  // neither relay serves.
  EXPECT_EQ(entry("unprepared").attempts, 12u);
}

TEST_F(ReceiptRetry, SelfHostedRelayOnlyWithoutAnySource) {
  ASSERT_TRUE(relay_bootstrap::set_self_host_relay(db_, "http://127.0.0.1:7000").has_value());
  // With no relay list known, the self-hosted relay is taken to serve the mailbox, again ignoring
  // a trailing slash. A different port is a different relay.
  EXPECT_TRUE(mailbox_uses_relay(db_, "mb", "http://127.0.0.1:7000/", 0));
  EXPECT_FALSE(mailbox_uses_relay(db_, "mb", "http://127.0.0.1:7001", 0));
  // Pinning a root key already counts as having a source, though no list has been stored under it.
  // The self-hosted address that matched before then no longer does.
  ASSERT_TRUE(routing::pin_root_pubkey(db_, routing::testing::generated_key().public_key_bytes())
                  .has_value());
  EXPECT_FALSE(mailbox_uses_relay(db_, "mb", "http://127.0.0.1:7000", 0));
}

}  // namespace
}  // namespace messenger_app::messaging::receipt_retry
