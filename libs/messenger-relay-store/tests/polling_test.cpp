#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "json/codec.h"
#include "mail_test_util.h"

namespace {

using namespace mail_test;
using messenger_relay_store::poll_page_limit;

const base::Bytes kReader = {'r', 'e', 'a', 'd', 'e', 'r'};

RelayStore mail_store(RelayStoreLimits limits = mail_limits()) {
  return MUST(RelayStore::open_in_memory(limits, RelayMode::Public));
}

std::string id_of(int i) { return "env-" + std::to_string(1000 + i); }

TEST(RelayPollLimits, PageLimitTakesFourValues) {
  struct Case {
    uint64_t max;
    uint32_t limit;
  } cases[] = {{0, 0},   {1, 10},   {5, 10},     {10, 10},         {11, 50},
               {50, 50}, {51, 100}, {1000, 100}, {UINT64_MAX, 100}};
  for (const auto& c : cases) EXPECT_EQ(poll_page_limit(c.max), c.limit) << c.max;
}

TEST(RelayPollLimits, PollAnswersAtMostThePageLimit) {
  auto store = mail_store();
  MUST(store.register_mailbox("mb", kOwner, 0));
  for (int i = 0; i < 120; ++i) MUST(enqueue(store, make_envelope(id_of(i), "mb"), 100));
  struct Case {
    uint64_t max;
    size_t answered;
  } cases[] = {{0, 0}, {5, 10}, {11, 50}, {1000, 100}};
  for (const auto& c : cases) {
    EXPECT_EQ(MUST(store.poll_after("mb", kOwner, c.max, std::nullopt, 200)).size(), c.answered)
        << c.max;
  }
}

// Follows the cursor from the start until a page comes back empty.
std::vector<std::string> page_through(RelayStore& store, int64_t now, size_t* pages) {
  std::vector<std::string> all;
  std::optional<std::string> cursor;
  *pages = 0;
  for (int guard = 0; guard < 100; ++guard) {
    auto page = MUST(store.poll_after("mb", kOwner, 10, cursor, now));
    if (page.empty()) return all;
    ++*pages;
    for (const auto& e : page) all.push_back(e.header.envelope_id);
    cursor = all.back();
  }
  ADD_FAILURE() << "paging did not end";
  return all;
}

TEST(RelayPollCursor, PagesFollowTheSortOrderWithoutRepeats) {
  FileStore f;
  auto& store = f.store();
  MUST(store.register_mailbox("mb", kOwner, 0));
  std::vector<std::string> expected;
  for (int i = 0; i < 25; ++i) {
    MUST(enqueue(store, make_envelope(id_of(i), "mb"), 100 + 30 * i));
    expected.push_back(id_of(i));
  }
  size_t pages = 0;
  EXPECT_EQ(page_through(store, 2000, &pages), expected);
  EXPECT_EQ(pages, 3u);

  // The last held envelope as cursor answers nothing; an unknown or acknowledged one restarts.
  EXPECT_TRUE(MUST(store.poll_after("mb", kOwner, 10, id_of(24), 2000)).empty());
  EXPECT_EQ(ids_of(MUST(store.poll_after("mb", kOwner, 1, std::string("nope"), 2000))).front(),
            id_of(0));
  MUST(store.ack("mb", kOwner, {id_of(3)}, 2000));
  EXPECT_EQ(ids_of(MUST(store.poll_after("mb", kOwner, 1, id_of(3), 2000))).front(), id_of(0));
  f.expect_bytes_consistent();
}

TEST(RelayPollCursor, BackwardClockStepNeitherRepeatsNorReorders) {
  auto store = mail_store();
  MUST(store.register_mailbox("mb", kOwner, 0));
  // Rows 1-12 at minute 960; then the clock steps back and rows 13-15 land at minute 360,
  // after which it returns.
  for (int i = 1; i <= 12; ++i) MUST(enqueue(store, make_envelope(id_of(i), "mb"), 1000));
  for (int i = 13; i <= 15; ++i) MUST(enqueue(store, make_envelope(id_of(i), "mb"), 400));
  MUST(enqueue(store, make_envelope(id_of(16), "mb"), 1000));

  // The sort order puts the stepped-back rows first.
  std::vector<std::string> expected;
  for (int i : {13, 14, 15, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16})
    expected.push_back(id_of(i));
  size_t pages = 0;
  auto all = page_through(store, 1000, &pages);
  EXPECT_EQ(all, expected);
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size());

  // A cursor on a row with a later time and a smaller row id does not bring back the rows of
  // the earlier minute.
  EXPECT_EQ(ids_of(MUST(store.poll_after("mb", kOwner, 10, id_of(12), 1000))),
            std::vector<std::string>{id_of(16)});
  EXPECT_EQ(ids_of(MUST(store.poll_after("mb", kOwner, 10, id_of(15), 1000))).front(), id_of(1));
}

TEST(RelayPollBudget, BytesAndJsonEstimateCutThePage) {
  // 900 KiB blobs: two fit the 2 MiB byte budget; with 0xff bytes ("255,") two would pass the
  // 7 MiB JSON estimate, with zero bytes ("0,") they do not.
  auto limits = mail_limits();
  limits.max_envelope_bytes = 1 << 20;
  struct Case {
    uint8_t fill;
    std::vector<size_t> pages;
  } cases[] = {{0x00, {2, 1}}, {0xff, {1, 1, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.fill));
    auto store = mail_store(limits);
    MUST(store.register_mailbox("mb", kOwner, 0));
    for (int i = 0; i < 3; ++i) {
      MUST(enqueue(store, make_envelope(id_of(i), "mb", 900 * 1024, c.fill), 100 + 60 * i));
    }
    std::vector<size_t> sizes;
    std::optional<std::string> cursor;
    for (;;) {
      auto page = MUST(store.poll_after("mb", kOwner, 100, cursor, 500));
      if (page.empty()) break;
      sizes.push_back(page.size());
      cursor = page.back().header.envelope_id;
    }
    EXPECT_EQ(sizes, c.pages);
  }
}

TEST(RelayPollSelection, SkipsExpiredRowsAndOtherMailboxes) {
  auto store = mail_store();
  MUST(store.register_mailbox("mb", kOwner, 0));
  MUST(store.register_mailbox("other", kOwner, 0));
  MUST(enqueue(store, make_envelope("short", "mb", 10, 1, 60), 0));  // expires at 60
  MUST(enqueue(store, make_envelope("long", "mb", 10, 1, 3600), 0));
  MUST(enqueue(store, make_envelope("theirs", "other"), 0));
  EXPECT_EQ(ids_of(MUST(store.poll_after("mb", kOwner, 10, std::nullopt, 59))),
            (std::vector<std::string>{"short", "long"}));
  EXPECT_EQ(ids_of(MUST(store.poll_after("mb", kOwner, 10, std::nullopt, 60))),
            std::vector<std::string>{"long"});
  // A cursor from another mailbox is no cursor here.
  EXPECT_EQ(ids_of(MUST(store.poll_after("mb", kOwner, 10, std::string("theirs"), 0))).size(), 2u);
  auto polled = MUST(store.poll_after("mb", kOwner, 10, std::nullopt, 0));
  EXPECT_EQ(polled.front(), make_envelope("short", "mb", 10, 1, 60));
}

TEST(RelayPollSelection, AnEnvelopeFromTheLastSecondOfAMinuteIsPolledForItsWholeLife) {
  auto store = mail_store();
  MUST(store.register_mailbox("mb", kOwner, 0));
  // A receipt with the shortest life a relay grants, sent at 0:59: its row says 0:00, and its
  // recipient polls a second later and through the minute after.
  MUST(enqueue(store, make_envelope("late", "mb", 10, 1, 60), 59));
  for (int64_t at : {60, 118, 119})
    EXPECT_EQ(ids_of(MUST(store.poll_after("mb", kOwner, 10, std::nullopt, at))),
              std::vector<std::string>{"late"})
        << at;
  EXPECT_TRUE(MUST(store.poll_after("mb", kOwner, 10, std::nullopt, 120)).empty());
}

TEST(RelayPollAccess, OwnerAndReadTokens) {
  FileStore f;
  auto& store = f.store();
  const int64_t day = 20000;
  const int64_t t = day * 86400 + 5;
  MUST(store.register_mailbox("mb", kOwner, 0));
  MUST(enqueue(store, make_envelope("a", "mb", 100, 0xab, 604800), t));

  EXPECT_EQ(store.poll_after("mb", {}, 10, std::nullopt, t).error(), RelayError::Malformed);
  EXPECT_EQ(store.poll_after("none", kOwner, 10, std::nullopt, t).error(), RelayError::NotFound);
  EXPECT_EQ(store.poll_after("mb", kReader, 10, std::nullopt, t).error(), RelayError::Unauthorized);

  // Set with one day on day D: valid through D, expired from D + 1 on; the owner is unaffected.
  MUST(store.set_mailbox_read_token("mb", kOwner, kReader, 1, t));
  EXPECT_EQ(f.scalar("SELECT read_token_epoch FROM mailboxes;"), day);
  EXPECT_EQ(MUST(store.poll_after("mb", kReader, 10, std::nullopt, (day + 1) * 86400 - 1)).size(),
            1u);
  EXPECT_EQ(store.poll_after("mb", kReader, 10, std::nullopt, (day + 1) * 86400).error(),
            RelayError::Expired);
  EXPECT_EQ(MUST(store.poll_after("mb", kOwner, 10, std::nullopt, (day + 1) * 86400)).size(), 1u);

  // Zero days: no last day.
  MUST(store.set_mailbox_read_token("mb", kOwner, kReader, 0, t));
  EXPECT_EQ(f.scalar("SELECT read_token_epoch IS NULL AND read_token_epochs IS NULL"
                     " FROM mailboxes;"),
            1);
  EXPECT_TRUE(store.poll_after("mb", kReader, 10, std::nullopt, t + 1000 * 86400).has_value());

  // Removed: the old read token is just another stranger.
  MUST(store.set_mailbox_read_token("mb", kOwner, {}, 0, t));
  EXPECT_EQ(store.poll_after("mb", kReader, 10, std::nullopt, t).error(), RelayError::Unauthorized);
}

TEST(RelayPollAccess, OnlyOwnerPollsRefreshTheBundleAndAllRaiseLastSeen) {
  FileStore f;
  auto& store = f.store();
  MUST(store.register_mailbox("mb", kOwner, 0));
  MUST(store.set_mailbox_read_token("mb", kOwner, kReader, 0, 0));
  MUST(
      f.db().execute("INSERT INTO prekey_bundles(mailbox_id, bundle_version, signed_prekey_blob,"
                     " signed_prekey_sig, updated_at) VALUES('mb', 1, X'01', X'02', 0);"));
  MUST(store.poll_after("mb", kReader, 0, std::nullopt, 1000));
  EXPECT_EQ(f.scalar("SELECT updated_at FROM prekey_bundles;"), 0);
  EXPECT_EQ(f.scalar("SELECT last_seen_at FROM mailboxes;"), 960);
  MUST(store.poll_after("mb", kOwner, 0, std::nullopt, 2000));
  EXPECT_EQ(f.scalar("SELECT updated_at FROM prekey_bundles;"), 1980);
  EXPECT_EQ(f.scalar("SELECT last_seen_at FROM mailboxes;"), 1980);
}

// A read poll says whether its writes would change anything, so that the relay queues them only
// then: each case sets last_seen_at and the bundle's updated_at against a poll at 2000 (minute
// 1980).
TEST(RelayPollAccess, AReadPollAsksForItsWritesOnlyWhenTheyWouldRaiseATime) {
  struct Case {
    const char* name;
    int64_t last_seen_at;
    std::optional<int64_t> bundle_updated_at;
    bool owner;
    bool needed;
  } cases[] = {
      {"both current", 1980, 1980, true, false},
      {"last seen behind", 1920, 1980, false, true},
      {"owner, bundle behind", 1980, 1920, true, true},
      {"reader, bundle behind", 1980, 1920, false, false},
      {"owner, no bundle", 1980, std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    FileStore f;
    auto& store = f.store();
    MUST(store.register_mailbox("mb", kOwner, 0));
    MUST(store.set_mailbox_read_token("mb", kOwner, kReader, 0, 0));
    MUST(f.db().execute("UPDATE mailboxes SET last_seen_at = " + std::to_string(c.last_seen_at) +
                        ";"));
    if (c.bundle_updated_at) {
      MUST(f.db().execute(
          "INSERT INTO prekey_bundles(mailbox_id, bundle_version, signed_prekey_blob,"
          " signed_prekey_sig, updated_at) VALUES('mb', 1, X'01', X'02', " +
          std::to_string(*c.bundle_updated_at) + ");"));
    }
    auto read = MUST(store.read_poll("mb", c.owner ? kOwner : kReader, 10, std::nullopt, 2000));
    EXPECT_EQ(read.record_needed, c.needed) << c.name;
    // What the flag promises: when it is false, recording the poll changes nothing.
    auto before = f.scalar(
        "SELECT last_seen_at * 100000 + COALESCE((SELECT updated_at FROM"
        " prekey_bundles), 0) FROM mailboxes;");
    MUST(store.record_poll("mb", read.by_owner, 2000));
    auto after = f.scalar(
        "SELECT last_seen_at * 100000 + COALESCE((SELECT updated_at FROM"
        " prekey_bundles), 0) FROM mailboxes;");
    EXPECT_EQ(after != before, c.needed) << c.name;
  }
}

// The answer is the wire form of the held envelopes, whatever their fields hold: the widest
// integers, an empty blob and nonce, ids that the wire escapes, and copies from peers.
TEST(RelayPollSelection, PageIsTheWireFormOfTheHeldEnvelopes) {
  FileStore f;
  auto& store = f.store();
  MUST(store.register_mailbox("mb", kOwner, 0));
  std::vector<Envelope> held;
  for (int i = 0; i < 5; ++i) held.push_back(make_envelope(id_of(i), "mb", size_t(i * 300)));
  held[1].header.protocol_version = 65535;
  held[1].header.suite_id = 65535;
  held[1].header.size_bucket = UINT32_MAX;
  held[1].header.ttl_secs = UINT32_MAX;
  held[2].header.envelope_id = "quote\"back\\slash\tand\x01 \xc3\xa9\xf0\x9f\x94\x91";
  held[3].header.nonce.clear();
  for (size_t i = 0; i < held.size(); ++i) {
    if (i == 4) {
      MUST(store.enqueue_replica(held[i], 86400, 0));
    } else {
      MUST(enqueue(store, held[i], 0));
    }
  }

  auto page = MUST(store.poll_page_after("mb", kOwner, 10, std::nullopt, 0));
  EXPECT_EQ(page.envelopes, held.size());
  EXPECT_EQ(page.json, wire_json::to_json(held));
  EXPECT_EQ(MUST(store.poll_after("mb", kOwner, 10, std::nullopt, 0)), held);
  auto none = MUST(store.poll_page_after("mb", kOwner, 0, std::nullopt, 0));
  EXPECT_EQ(none.json, "[]");
  EXPECT_EQ(none.envelopes, 0u);
}

// The relay stores only envelopes it has read: a stored form that no longer reads (cut short,
// empty, of no known kind) is damage, never an answer of something else.
TEST(RelayPollSelection, UnreadableStoredEnvelopeIsStoreDamaged) {
  for (std::string_view damaged : {"X''", "X'01'", "X'0100030001'", "X'7b7d'", "X'007b7d'"}) {
    FileStore f;
    auto& store = f.store();
    MUST(store.register_mailbox("mb", kOwner, 0));
    MUST(enqueue(store, make_envelope("a", "mb"), 0));
    MUST(f.db().execute("UPDATE envelopes SET envelope = " + std::string(damaged) + ";"));
    auto polled = store.poll_after("mb", kOwner, 10, std::nullopt, 0);
    ASSERT_FALSE(polled) << damaged;
    EXPECT_EQ(polled.error(), RelayError::StoreDamaged) << damaged;
  }
}

// Each page of an encrypted store in turn is damaged while the store is open, once with one byte
// changed (the cipher refuses the page and hands it back zeroed) and once written all zeros (which
// the cipher takes as an empty page): every mailbox's poll then answers its envelope or
// StoreDamaged, never an empty page while the envelope is stored, never another failure.
TEST(RelayPollDamage, NoDamagedPageHidesAStoredEnvelope) {
  relay_store_test::TempDir dir;
  const std::string path = dir.file("relay.db");
  const std::vector<std::string> mailboxes = {"mb-a", "mb-b", "mb-c"};
  {
    auto store = relay_store_test::open_file(path, "k", mail_limits());
    for (const auto& mailbox : mailboxes) {
      MUST(store.register_mailbox(mailbox, kOwner, 0));
      MUST(enqueue(store, make_envelope("env-" + mailbox, mailbox, 700), 100));
    }
  }
  ASSERT_FALSE(std::filesystem::exists(path + "-wal"));
  const std::string pristine = relay_store_test::read_file(path);
  constexpr size_t kPage = 1024;
  size_t hidden = 0, reported = 0;
  for (bool zeros : {false, true}) {
    for (size_t page = 2; page * kPage <= pristine.size(); ++page) {
      SCOPED_TRACE(std::to_string(page) + (zeros ? " zeroed" : " one byte"));
      relay_store_test::write_file(path, pristine);
      auto store = relay_store_test::open_file(path, "k", mail_limits());
      std::string damaged = pristine;
      const size_t at = (page - 1) * kPage;
      if (zeros) {
        std::fill(damaged.begin() + at, damaged.begin() + at + kPage, '\0');
      } else {
        damaged[at + kPage / 2] ^= 0x01;
      }
      relay_store_test::write_file(path, damaged);
      auto reader = store.open_reader();
      if (!reader) continue;  // its schema pages do not read: refused before any poll
      for (const auto& mailbox : mailboxes) {
        auto read = reader->read_poll(mailbox, kOwner, 10, std::nullopt, 200);
        if (!read) {
          EXPECT_EQ(read.error(), RelayError::StoreDamaged) << mailbox;
          ++reported;
        } else if (read->page.envelopes != 1) {
          ADD_FAILURE() << mailbox << " answered " << read->page.json;
          ++hidden;
        }
      }
    }
    std::filesystem::remove(path + "-wal");
    std::filesystem::remove(path + "-shm");
  }
  EXPECT_EQ(hidden, 0u);
  EXPECT_GT(reported, 0u);
}

}  // namespace
