#include <gtest/gtest.h>

#include "messenger_relay_store/relay_store.h"
#include "store_test_util.h"

namespace {

using messenger_relay_store::RelayError;
using messenger_relay_store::RelayMode;
using messenger_relay_store::RelayStore;
using namespace relay_store_test;

// Opens a new database on each call, so no counter or rate window carries over from one test or
// case to the next.
RelayStore public_store(messenger_relay_store::RelayStoreLimits limits = test_limits()) {
  return MUST(RelayStore::open_in_memory(limits, RelayMode::Public));
}

TEST(RelayStoreCounters, BumpAddsSignedDeltasFromZero) {
  auto store = public_store();
  // The first write to a counter may be negative: it starts from 0 and is not held at 0, so it
  // reads back as -10.
  MUST(store.bump("rejected_quota", -10));
  MUST(store.bump("accepted_envelopes", 5));
  MUST(store.bump("accepted_envelopes", 7));
  // bump and bump_counter feed the same accounting; here 3 - 4 must give -1.
  MUST(store.bump_counter("expired_envelopes", 3));
  MUST(store.bump_counter("expired_envelopes", -4));
  MUST(store.bump("stored_bytes", 100));
  MUST(store.bump("stored_blob_bytes", 40));
  MUST(store.bump("delivered_envelopes", 2));
  MUST(store.bump("duplicate_receipts", 9));  // kept, not reported

  auto counters = MUST(store.accounting());
  EXPECT_EQ(counters.accepted_envelopes, 12);
  EXPECT_EQ(counters.delivered_envelopes, 2);
  EXPECT_EQ(counters.stored_bytes, 100);
  EXPECT_EQ(counters.stored_blob_bytes, 40);
  EXPECT_EQ(counters.expired_envelopes, -1);
  EXPECT_EQ(counters.rejected_quota, -10);
}

TEST(RelayStoreCounters, FreshStoreCountsNothing) {
  auto store = public_store();
  auto counters = MUST(store.accounting());
  // A counter that was never bumped must read as 0 and not as an error.
  for (int64_t value :
       {counters.accepted_envelopes, counters.delivered_envelopes, counters.stored_bytes,
        counters.stored_blob_bytes, counters.expired_envelopes, counters.rejected_quota}) {
    EXPECT_EQ(value, 0);
  }
}

TEST(RelayStoreSize, IsPageCountTimesPageSize) {
  TempDir dir;
  auto path = dir.file("relay.db");
  auto store = open_file(path, "k");
  // The filler makes the database larger than 20000 bytes, so a size that left out the stored data
  // would show.
  MUST(store.put_meta("filler", base::Bytes(20000, 7)));
  auto db = inspect(path, "k");
  uint64_t expected =
      uint64_t(scalar(db, "PRAGMA page_count;")) * uint64_t(scalar(db, "PRAGMA page_size;"));
  EXPECT_EQ(MUST(store.db_size_bytes()), expected);
  EXPECT_GT(expected, 20000u);

  auto memory = public_store();
  uint64_t size = MUST(memory.db_size_bytes());
  EXPECT_GT(size, 0u);
  // SQLite page sizes are powers of two, so with pages of 1024 bytes or more a whole number of
  // pages leaves no remainder.
  EXPECT_EQ(size % 1024, 0u);
}

TEST(RelayStoreSize, CapCountsEachRefusal) {
  // Fresh in-memory stores are alike, so one tells the size of all.
  const uint64_t size = MUST(public_store().db_size_bytes());
  // A cap of 0 means no cap. Otherwise the size must be below the cap and the need no more than
  // the room left: with cap = size + 1, a need of 1 fits and 2 does not. In the last case size +
  // UINT64_MAX would wrap to size - 1, which is under the cap, so a plain sum would wrongly fit.
  struct Case {
    const char* name;
    uint64_t cap;
    uint64_t need;
    bool fits;
  } cases[] = {
      {"no cap", 0, UINT64_MAX, true},
      {"exactly at the cap", size, 0, false},
      {"above the cap", size - 1, 0, false},
      {"one byte of room, none needed", size + 1, 0, true},
      {"one byte of room, one needed", size + 1, 1, true},
      {"one byte of room, two needed", size + 1, 2, false},
      {"a need that would wrap", size + 100, UINT64_MAX, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto limits = test_limits();
    limits.max_db_bytes = c.cap;
    auto store = public_store(limits);
    // The caps come from another store's size; if this one differed, the cases would miss their
    // boundaries, so the test stops here.
    ASSERT_EQ(MUST(store.db_size_bytes()), size);
    auto checked = store.check_db_cap_for(c.need);
    EXPECT_EQ(checked.has_value(), c.fits);
    if (!c.fits) {
      EXPECT_EQ(checked.error(), RelayError::QuotaExceeded);
    }
    // The refused check itself adds the 1, and the new store in each case keeps the count at 0 or
    // 1.
    EXPECT_EQ(MUST(store.accounting()).rejected_quota, c.fits ? 0 : 1);
  }
}

// One rate_check call and its expected answer; now is in seconds, on the same scale as the window
// length.
struct RateCall {
  int64_t now;
  uint64_t limit;
  uint64_t cost;
  bool allowed;
};

// Runs the calls in order against one key with windows of 3600 seconds. Reordering a table changes
// its answers, since allowed calls add their cost to the window's count.
void run_calls(RelayStore& store, std::string_view key, std::initializer_list<RateCall> calls) {
  int i = 0;
  for (const auto& call : calls) {
    EXPECT_EQ(MUST(store.rate_check(key, call.now, 3600, call.limit, call.cost)), call.allowed)
        << "call " << i << " at " << call.now;
    ++i;
  }
}

TEST(RelayStoreRateLimit, FixedWindowBoundaries) {
  auto store = public_store();
  // A window starts at now - now % 3600, so 7199 belongs to 3600 and 7200 opens the next. The
  // window at 0 takes 1 from 3599, 1 from -1 and 3 from 0, which makes 5, so the call at 1 is
  // refused.
  run_calls(store, "msgcount:aa",
            {
                {3600, 5, 1, true},  // window [3600, 7200)
                {3601, 5, 1, true},
                {5000, 5, 1, true},
                {7000, 5, 1, true},
                {7199, 5, 1, true},
                {7199, 5, 1, false},  // the sixth in the window
                {3600, 5, 1, false},
                {7200, 5, 1, true},   // the next window starts again at 0
                {7199, 5, 1, false},  // the old window stays full
                {3599, 5, 1, true},   // window [0, 3600)
                {-1, 5, 1, true},     // truncation: -1 falls in the window that starts at 0
                {0, 5, 3, true},
                {1, 5, 1, false},
                {-3600, 5, 5, true},  // window starting at -3600
            });
}

TEST(RelayStoreRateLimit, CostsAgainstTheLimit) {
  auto store = public_store();
  // A call passes when count + cost is at most the limit. The refused 11 records nothing, which
  // leaves room for the full 10; later 10 + 2 just meets the raised limit of 12.
  run_calls(store, "upload:bb",
            {
                {100, 10, 11, false},  // more than the limit, even on an empty window
                {100, 10, 10, true},   // exactly the limit
                {100, 10, 0, true},    // nothing more at the limit
                {100, 10, 1, false},
                {100, 12, 2, true},  // the limit is the caller's, per call
            });
  // 1 + UINT64_MAX wraps to 0, which would pass a plain comparison of the sum with the limit.
  run_calls(store, "upload:cc",
            {
                {100, UINT64_MAX, 1, true},
                {100, UINT64_MAX, UINT64_MAX, false},  // the sum would wrap around
                {100, 1, 0, true},                     // the count stayed 1
                {100, 1, 1, false},
            });
  // A limit of 0 still lets a cost of 0 through.
  run_calls(store, "upload:dd", {{100, 0, 0, true}, {100, 0, 1, false}});
}

TEST(RelayStoreRateLimit, WindowOfZeroAllowsAndRecordsNothing) {
  TempDir dir;
  auto path = dir.file("relay.db");
  auto store = open_file(path, "k");
  // The zero window is decided before the limit is looked at: even a cost of 1000 passes a limit
  // of 0, and no row is written.
  for (uint64_t cost : {0ull, 1ull, 1000ull}) {
    EXPECT_TRUE(MUST(store.rate_check("blob:ee", 100, 0, 0, cost)));
  }
  auto db = inspect(path, "k");
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM rate_limits;"), 0);

  EXPECT_EQ(store.rate_check("blob:ee", 100, -3600, 10, 1).error(), RelayError::Internal);
  // INT64_MIN divided by -1 overflows in C++, so a negative window has to be refused before any
  // division.
  EXPECT_EQ(store.rate_check("blob:ee", INT64_MIN, -1, 10, 1).error(), RelayError::Internal);
}

TEST(RelayStoreRateLimit, RecordsOnlyWhatIsAllowed) {
  TempDir dir;
  auto path = dir.file("relay.db");
  auto store = open_file(path, "k");
  // An allowed call of cost 0 still writes its row, with count 0; 7300 falls in the window that
  // starts at 7200.
  EXPECT_TRUE(MUST(store.rate_check("prekey_fetch:m", 7300, 3600, 5, 0)));
  EXPECT_TRUE(MUST(store.rate_check("firstcontact:m", 7300, 3600, 5, 4)));
  // 4 + 2 is over 5, so the call is refused and the stored count stays 4.
  EXPECT_FALSE(MUST(store.rate_check("firstcontact:m", 7300, 3600, 5, 2)));
  auto db = inspect(path, "k");
  auto rows = MUST(db.prepare("SELECT key, window_start, count FROM rate_limits ORDER BY key;"));
  std::vector<std::tuple<std::string, int64_t, int64_t>> got;
  while (MUST(rows.step())) {
    got.emplace_back(rows.column_text(0), rows.column_int64(1), rows.column_int64(2));
  }
  std::vector<std::tuple<std::string, int64_t, int64_t>> expected = {{"firstcontact:m", 7200, 4},
                                                                     {"prekey_fetch:m", 7200, 0}};
  EXPECT_EQ(got, expected);
}

TEST(RelayStoreRateLimit, KeysAreSeparate) {
  auto store = public_store();
  EXPECT_TRUE(MUST(store.rate_check("msgcount:a", 100, 3600, 1, 1)));
  EXPECT_TRUE(MUST(store.rate_check("msgcount:b", 100, 3600, 1, 1)));
  // The quote in this key must stay plain text; the next call still needs the table and the count
  // kept for msgcount:a.
  EXPECT_TRUE(MUST(store.rate_check("msgcount:a'; DROP TABLE rate_limits; --", 100, 3600, 1, 1)));
  EXPECT_FALSE(MUST(store.rate_check("msgcount:a", 100, 3600, 1, 1)));
}

}  // namespace
