/*
 * Exercises the key-value functions over the security_state table of a store opened on a temporary
 * file. Tests write through put_blob or the bounded writers, then compare what the read functions
 * return with the rows that plain SQL finds. Two orders carry the checks: key order for prefix
 * work, and rowid order for trimming, where a rewritten key counts as new. Raw SQL sets up states
 * such as wrongly typed values or a dropped table. The last test reads SQLite's own scan counters
 * to hold the prefix work to key searches.
 */
#include "messenger_store/kv.h"

#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <cstdio>

#include "base/testing/byte_fixtures.h"
#include "support.h"

namespace {

using messenger_store::EncryptedDb;
using messenger_store::get_blob;
using messenger_store::put_blob;
using messenger_store::StoreError;
using namespace store_test;

using base::testing::bytes;

// gtest builds a new fixture object for each test, so no rows pass between tests. The cases looped
// over inside one test share the table, which is why some loops begin by emptying it.
class StoreKv : public ::testing::Test {
 protected:
  void put_all(const std::vector<std::string>& keys) {
    for (const auto& key : keys) MUST(put_blob(db_, key, bytes("v")));
  }
  std::vector<std::string> keys() {
    return texts(db_, "SELECT key FROM security_state ORDER BY key");
  }
  // Rowid order stands for age: a new row goes to the end, and rewriting a key gives it a new
  // rowid, so it moves behind keys written since its first write.
  std::vector<std::string> keys_by_age() {
    return texts(db_, "SELECT key FROM security_state ORDER BY rowid");
  }

  // db_ is initialised from dir_, so dir_ has to be declared first. Members are destroyed in
  // reverse, which closes the database before its directory object goes.
  TempDir dir_;
  EncryptedDb db_ = open_store(dir_.file("messenger.db"));
};

TEST_F(StoreKv, SingleReadsAndWrites) {
  EXPECT_EQ(get_blob(db_, "never"), std::nullopt);
  EXPECT_EQ(MUST(messenger_store::read_blob(db_, "never")), std::nullopt);

  // An empty value is still a stored row and must not be confused with an absent key, which reads
  // as nullopt.
  MUST(put_blob(db_, "empty", {}));
  EXPECT_EQ(get_blob(db_, "empty"), base::Bytes());

  MUST(put_blob(db_, "k", bytes("first")));
  MUST(put_blob(db_, "other", bytes("x")));
  MUST(put_blob(db_, "k", bytes("second")));
  EXPECT_EQ(get_blob(db_, "k"), bytes("second"));
  // "k" was first written before "other" but comes last, because its second write counts as a new
  // row. Trimming by age relies on this.
  EXPECT_EQ(keys_by_age(), (std::vector<std::string>{"empty", "other", "k"}));

  // Values of another SQL type read as absent.
  MUST(db_.connection().execute("INSERT INTO security_state VALUES('text', 'abc'), ('int', 7);"));
  std::vector<std::string> typed = {"text", "int", "k"};
  for (const char* key : {"text", "int"}) {
    EXPECT_EQ(get_blob(db_, key), std::nullopt) << key;
    EXPECT_EQ(MUST(messenger_store::read_blob(db_, key)), std::nullopt) << key;
  }
  // The batch mixes two wrongly typed rows with a good one: the odd rows are left out and do not
  // fail the call. The size is checked before found["k"], since operator[] would add a missing
  // key.
  auto found = MUST(messenger_store::get_blobs(db_, typed));
  EXPECT_EQ(found.size(), 1u);
  EXPECT_EQ(found["k"], bytes("second"));
}

TEST_F(StoreKv, TextEntriesReadAsEmptyUnlessUtf8) {
  MUST(put_blob(db_, "name", bytes("Мария")));
  // The byte 0xff cannot occur in UTF-8, so the whole value reads as empty rather than being cut
  // to "a".
  MUST(put_blob(db_, "broken", base::Bytes{'a', 0xff}));
  MUST(db_.connection().execute("INSERT INTO security_state VALUES('typed', 'abc');"));
  EXPECT_EQ(messenger_store::get_text(db_, "name"), "Мария");
  for (const char* key : {"broken", "typed", "never"})
    EXPECT_EQ(messenger_store::get_text(db_, key), "") << key;
}

TEST_F(StoreKv, ReadBlobReportsWhatGetBlobDrops) {
  MUST(put_blob(db_, "k", bytes("v")));
  // Without its table the lookup fails in the database itself. get_blob folds that into nullopt,
  // the same answer as for an absent key, while read_blob keeps the error apart.
  MUST(db_.connection().execute("DROP TABLE security_state"));
  EXPECT_EQ(get_blob(db_, "k"), std::nullopt);
  auto read = messenger_store::read_blob(db_, "k");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, StoreError::Kind::Db);
  // An empty key list never touches the database, so it succeeds even here.
  EXPECT_TRUE(MUST(messenger_store::get_blobs(db_, std::vector<std::string>{})).empty());
  EXPECT_FALSE(messenger_store::get_blobs(db_, std::vector<std::string>{"k"}));
}

TEST_F(StoreKv, BatchReadAcrossStatements) {
  std::vector<std::string> wanted;
  for (int i = 0; i < 1201; ++i) wanted.push_back("key:" + std::to_string(i));
  // One transaction around the writes saves a commit for each of the several hundred rows.
  auto scope = MUST(db_.immediate_tx());
  for (int i = 0; i < 1201; i += 3) MUST(put_blob(db_, wanted[i], bytes(wanted[i])));
  MUST(put_blob(db_, "unasked", bytes("x")));
  MUST(scope.commit());
  wanted.push_back("key:0");  // listed twice
  wanted.push_back("key:absent");

  auto found = MUST(messenger_store::get_blobs(db_, wanted));
  // Indexes 0, 3, ... 1200 give 1200 / 3 + 1 = 401 rows. The repeated "key:0" collapses in the
  // map, "key:absent" adds no entry, and "unasked" must not appear.
  EXPECT_EQ(found.size(), 401u);
  for (int i = 0; i < 1201; ++i) {
    auto it = found.find("key:" + std::to_string(i));
    if (i % 3 == 0) {
      ASSERT_NE(it, found.end()) << i;
      EXPECT_EQ(it->second, bytes(it->first));
    } else {
      EXPECT_EQ(it, found.end()) << i;
    }
  }
}

TEST_F(StoreKv, PrefixListingAndDeletionAreByteExact) {
  using std::string_literals::operator""s;
  // For prefix "ab", 3 of the 8 keys match and 5 are left, so the delete must report 3. An empty
  // prefix matches nothing, so it cannot wipe the table. Prefixes ending in 0xff are there because
  // that byte cannot be raised by one to form an end bound, and the "a\0b" case needs the s suffix
  // to keep the bytes after the zero.
  struct Case {
    std::string prefix;
    std::vector<std::string> keys;
    std::vector<std::string> left;  // in key order
  } cases[] = {
      {"", {"a", "b"}, {"a", "b"}},
      {"ab",
       {"a", "ab", "ab:x", "abc", "AB:x", "aa\xff", "ac", "b"},
       {"AB:x", "a", "aa\xff", "ac", "b"}},
      {"x\xff", {"x\xfe", "x\xff", "x\xff\xff", "x\xffz", "y"}, {"x\xfe", "y"}},
      {"\xff", {"\xfe", "\xff", "\xff\x01"}, {"\xfe"}},
      {"a\0b"s, {"a", "a\0b"s, "a\0bc"s, "a\0c"s}, {"a", "a\0c"s}},
  };
  for (const auto& c : cases) {
    MUST(db_.connection().execute("DELETE FROM security_state"));
    put_all(c.keys);
    // The expected matches are the stored keys that are not in left. They come from keys(), so
    // they are in key order, and the comparisons below check the order of both listing functions
    // too.
    std::vector<std::string> matching;
    for (const auto& key : keys()) {
      if (std::find(c.left.begin(), c.left.end(), key) == c.left.end()) matching.push_back(key);
    }
    EXPECT_EQ(MUST(messenger_store::keys_with_prefix(db_, c.prefix)), matching) << c.prefix;
    std::vector<std::string> read;
    for (const auto& [key, value] : MUST(messenger_store::blobs_with_prefix(db_, c.prefix))) {
      read.push_back(key);
      EXPECT_EQ(value, bytes("v")) << key;
    }
    EXPECT_EQ(read, matching) << c.prefix;
    // Deletion comes last because both listings need the rows in place.
    uint64_t deleted = MUST(messenger_store::delete_blobs_with_prefix(db_, c.prefix));
    EXPECT_EQ(keys(), c.left) << c.prefix;
    EXPECT_EQ(deleted, c.keys.size() - c.left.size()) << c.prefix;
  }
}

TEST_F(StoreKv, DeletingOneKeyLeavesKeysItBegins) {
  // "al" is the beginning of "alice" and differs from "AL" in case alone, so a delete by prefix or
  // without regard to case would take too much. Deleting an absent key counts as success.
  put_all({"first_set_retry_v1:al", "first_set_retry_v1:alice", "first_set_retry_v1:AL"});
  MUST(messenger_store::delete_blob(db_, "first_set_retry_v1:al"));
  MUST(messenger_store::delete_blob(db_, "absent"));
  EXPECT_EQ(keys(),
            (std::vector<std::string>{"first_set_retry_v1:AL", "first_set_retry_v1:alice"}));
}

TEST_F(StoreKv, BoundedKeyMustLieInItsPrefix) {
  struct Case {
    const char* prefix;
    const char* key;
    bool accepted;
  } cases[] = {
      {"envout:", "envout:", true}, {"envout:", "envout:abc", true},
      {"envout:", "envout", false}, {"envout:", "x:envout:abc", false},
      {"", "other:abc", false},     {"envout:", "ENVOUT:abc", false},
  };
  for (const auto& c : cases) {
    // A key equal to its prefix is accepted. The limit of 10 is above the two rows that get
    // accepted, so trimming cannot affect the lookup that follows.
    auto written = messenger_store::put_bounded_value(db_, c.prefix, c.key, bytes("v"), 10);
    EXPECT_EQ(bool(written), c.accepted) << c.prefix << " " << c.key;
    EXPECT_EQ(get_blob(db_, c.key).has_value(), c.accepted) << c.key;
    if (!c.accepted) {
      // The refusal has the same kind as a real database failure, so the message text is what
      // tells them apart.
      EXPECT_EQ(written.error().kind, StoreError::Kind::Db);
      EXPECT_EQ(messenger_store::display(written.error()),
                "database error: bounded marker: empty prefix or key outside its prefix");
    }
  }
}

TEST_F(StoreKv, BoundedCollectionsKeepTheNewest) {
  // Trace for keep 2 and writes a, b, c, a: b pushes out "p:plain", c pushes out a, and the second
  // a pushes out b, leaving c, a. A keep of zero or less turns trimming off.
  struct Case {
    int64_t keep;
    std::vector<std::string> writes;
    std::vector<std::string> left;  // of the prefix, oldest first
  } cases[] = {
      {2, {"p:a", "p:b", "p:c"}, {"p:b", "p:c"}},
      {2, {"p:a", "p:b", "p:c", "p:a"}, {"p:c", "p:a"}},
      {1, {"p:a", "p:b", "p:"}, {"p:"}},
      {3, {"p:a", "p:b"}, {"p:plain", "p:a", "p:b"}},
      {0, {"p:a", "p:b", "p:c"}, {"p:plain", "p:a", "p:b", "p:c"}},
      {-1, {"p:a", "p:b", "p:c"}, {"p:plain", "p:a", "p:b", "p:c"}},
  };
  // Near misses of "p:". The character ';' directly follows ':' in byte order, so "p;" lies right
  // at the end of the prefix's range.
  const std::vector<std::string> outside = {"p", "p;", "P:a", "q:a", "xp:a"};
  for (const auto& c : cases) {
    MUST(db_.connection().execute("DELETE FROM security_state"));
    // These rows go in first and are the oldest, so a trim that counted the whole table would
    // remove them before any "p:" row.
    put_all(outside);
    MUST(put_blob(db_, "p:plain", bytes("v")));  // untrimmed until the next bounded write
    for (const auto& key : c.writes) {
      MUST(messenger_store::put_bounded_marker(db_, "p:", key, c.keep));
    }
    auto all = keys_by_age();
    std::vector<std::string> in_prefix, rest;
    for (auto& key : all) (key.starts_with("p:") ? in_prefix : rest).push_back(key);
    EXPECT_EQ(in_prefix, c.left) << "keep " << c.keep;
    EXPECT_EQ(rest, outside) << "keep " << c.keep;
  }
  EXPECT_EQ(get_blob(db_, "p:a"), bytes("1"));
}

TEST_F(StoreKv, BoundedCollectionAtItsRealLimit) {
  constexpr int64_t kKeep = messenger_store::kBoundedCollectionKeep;
  char key[32];
  auto scope = MUST(db_.immediate_tx());
  for (int64_t i = 0; i < kKeep; ++i) {
    std::snprintf(key, sizeof key, "ackd:%05lld", static_cast<long long>(i));
    // The fill uses plain put_blob, which does not trim. The one bounded write below then meets
    // kKeep + 1 rows and has to drop exactly the oldest, "ackd:00000".
    MUST(put_blob(db_, key, bytes("1")));
  }
  MUST(messenger_store::put_bounded_marker(db_, "ackd:", "ackd:newest", kKeep));
  MUST(scope.commit());
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM security_state"), kKeep);
  EXPECT_EQ(get_blob(db_, "ackd:00000"), std::nullopt);
  EXPECT_EQ(get_blob(db_, "ackd:00001"), bytes("1"));
  EXPECT_EQ(get_blob(db_, "ackd:newest"), bytes("1"));
}

TEST_F(StoreKv, SkipMarkersTrimAcrossLetterCases) {
  const std::vector<std::string> outside = {"skip", "skipx:1", "skip;", "sk:1", "xskip:1"};
  put_all(outside);
  // Five markers with a limit of 3: the prefix matches in any letter case, so the two oldest,
  // "skip:v2:a" and "Skip:b", go although their spellings differ.
  for (const char* key : {"skip:v2:a", "Skip:b", "SKIP:c", "sKiP:d", "skip:v2:e"}) {
    MUST(messenger_store::put_skip_marker(db_, key, 3));
  }
  auto all = keys_by_age();
  std::vector<std::string> expected = outside;
  expected.insert(expected.end(), {"SKIP:c", "sKiP:d", "skip:v2:e"});
  EXPECT_EQ(all, expected);
  EXPECT_EQ(get_blob(db_, "skip:v2:e"), bytes("1"));
  MUST(messenger_store::put_skip_marker(db_, "skip:v2:f", 0));
  // A limit of 0 adds without trimming: 5 outside keys, 3 kept markers and the new one make 9.
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM security_state"), 9);
}

// Full-scan steps of every statement that finishes on `db` while it is being watched.
class ScanWatch {
 public:
  // SQLite keeps this object's address as the callback context and one trace callback per
  // connection, so the watch must stay in place and replaces any earlier trace.
  explicit ScanWatch(EncryptedDb& db) : db_(db.connection().handle()) {
    sqlite3_trace_v2(db_, SQLITE_TRACE_PROFILE, &ScanWatch::on_profile, this);
  }
  // An empty mask turns tracing off, so SQLite cannot call back into a destroyed object.
  ~ScanWatch() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  int64_t scan_steps() const { return steps_; }

 private:
  static int on_profile(unsigned, void* self, void* statement, void*) {
    // The final 0 leaves the statement's counter unreset, so a statement run again reports its
    // earlier steps too. A total of zero still means that no run scanned.
    static_cast<ScanWatch*>(self)->steps_ += sqlite3_stmt_status(
        static_cast<sqlite3_stmt*>(statement), SQLITE_STMTSTATUS_FULLSCAN_STEP, 0);
    return 0;
  }
  sqlite3* db_;
  int64_t steps_ = 0;
};

TEST_F(StoreKv, PrefixWorkSearchesTheKeyInsteadOfScanning) {
  auto scope = MUST(db_.immediate_tx());
  // The unrelated rows give a full scan something to step over. The watch is created after them,
  // so filling the table is not measured.
  for (int i = 0; i < 500; ++i) MUST(put_blob(db_, "other:" + std::to_string(i), bytes("v")));
  MUST(scope.commit());
  ScanWatch watch(db_);
  MUST(messenger_store::put_bounded_marker(db_, "ackd:", "ackd:1", 2));
  MUST(messenger_store::put_skip_marker(db_, "skip:v2:a", 2));
  MUST(messenger_store::delete_blobs_with_prefix(db_, "ackd:"));
  EXPECT_TRUE(MUST(messenger_store::read_blob(db_, "skip:v2:a")));
  EXPECT_EQ(watch.scan_steps(), 0);
}

}  // namespace
