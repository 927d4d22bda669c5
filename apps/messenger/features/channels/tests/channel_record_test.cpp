// Channel records as the profile holds them (JSON under "chan:meta:", the index, the post
// counter) and the post format: payload, parser and the bytes the owner signs.
#include "messenger_app/channels/channel_record.h"

#include <gtest/gtest.h>

#include "messenger_app/testing/profile_test_support.h"
#include "messenger_store/kv.h"

namespace messenger_app::channels {
namespace {

namespace t = messenger_app::testing;
using messaging::MessagingError;

// A record's JSON with the given key/value pairs, written as a profile would hold it.
std::string record_json(std::string_view id, int64_t created_at,
                        std::string_view sign_priv = R"(,"sign_priv":[9,9])") {
  // The id is pasted unescaped into both channel_id and name, so it must hold no quotes or
  // backslashes. sign_priv is a whole JSON fragment with its own leading comma: an empty string
  // drops the key, and a test can pass null or a number that is no byte.
  return R"({"channel_id":")" + std::string(id) + R"(","name":"Канал )" + std::string(id) +
         R"(","sign_pub":[1,2,3])" + std::string(sign_priv) +
         R"(,"chan_key":[4,5],"is_owner":false,"created_at":)" + std::to_string(created_at) + "}";
}

class ChannelRecords : public ::testing::Test {
 protected:
  // Stores raw text without going through the record's encoder, which is how a test gets malformed
  // JSON into the profile.
  void put(std::string_view key, std::string_view text) { t::put(db_, key, base::as_bytes(text)); }
  // Keeps the order and any repeats of list_channels, since both are part of what the list test
  // checks.
  std::vector<std::string> listed() {
    std::vector<std::string> ids;
    for (const auto& record : list_channels(db_)) ids.push_back(record.channel_id);
    return ids;
  }

  // Must stay declared before db_, whose initializer uses it. Members are destroyed in reverse, so
  // the database goes while the directory object still exists.
  t::TempDir dir_;
  messenger_store::EncryptedDb db_ = t::scratch_db(dir_);
};

TEST_F(ChannelRecords, LoadsEveryFieldInAnyKeyOrder) {
  // The keys stand in reverse order with an unknown nested one at the end, so a reader that relied
  // on position or refused extra keys would fail here. The negative time shows that created_at is
  // signed.
  put("chan:meta:c1",
      R"({"created_at":-5,"is_owner":true,"chan_key":[4,5],"sign_priv":[9,8],"sign_pub":[1],)"
      R"("name":"Новости","channel_id":"c1","later":{"x":[1]}})");
  auto record = load_channel(db_, "c1");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->channel_id, "c1");
  EXPECT_EQ(record->name, "Новости");
  EXPECT_EQ(record->sign_pub, base::Bytes({1}));
  ASSERT_TRUE(record->sign_priv);
  EXPECT_EQ(base::Bytes(record->sign_priv->view().begin(), record->sign_priv->view().end()),
            base::Bytes({9, 8}));
  EXPECT_EQ(base::Bytes(record->chan_key.view().begin(), record->chan_key.view().end()),
            base::Bytes({4, 5}));
  EXPECT_TRUE(record->is_owner);
  EXPECT_EQ(record->created_at, -5);
  // Written back, the seven keys come in their order.
  EXPECT_EQ(wire_json::to_json(*record),
            R"({"channel_id":"c1","name":"Новости","sign_pub":[1],"sign_priv":[9,8],)"
            R"("chan_key":[4,5],"is_owner":true,"created_at":-5})");
}

TEST_F(ChannelRecords, SigningKeyIsOptionalAndEveryOtherFieldRequired) {
  struct Case {
    std::string_view name;
    std::string json;
    bool loads;
    bool has_priv;
  };
  const Case cases[] = {
      {"without sign_priv", record_json("c", 1, ""), true, false},
      {"sign_priv null", record_json("c", 1, R"(,"sign_priv":null)"), true, false},
      {"without name",
       R"({"channel_id":"c","sign_pub":[],"chan_key":[],"is_owner":false,"created_at":1})", false,
       false},
      {"without created_at",
       R"({"channel_id":"c","name":"n","sign_pub":[],"chan_key":[],"is_owner":false})", false,
       false},
      {"a key given twice",
       R"({"channel_id":"c","channel_id":"c","name":"n","sign_pub":[],)"
       R"("chan_key":[],"is_owner":false,"created_at":1})",
       false, false},
      {"a byte over 255", record_json("c", 1, R"(,"sign_priv":[256])"), false, false},
      {"not JSON", "{", false, false},
  };
  // Each case overwrites the same key, so none depends on the one before. A failed ASSERT leaves
  // the whole test, and the cases after it do not run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put("chan:meta:c", c.json);
    auto record = load_channel(db_, "c");
    ASSERT_EQ(record.has_value(), c.loads);
    if (record) {
      EXPECT_EQ(record->sign_priv.has_value(), c.has_priv);
    }
  }
  // An absent record and one that does not parse give the same empty result; a caller of
  // load_channel cannot tell them apart.
  EXPECT_FALSE(load_channel(db_, "absent"));
}

TEST_F(ChannelRecords, ListIsNewestFirstStableAndSkipsUnreadableRecords) {
  put("chan:meta:a", record_json("a", 10));
  put("chan:meta:b", record_json("b", 30));
  put("chan:meta:c", record_json("c", 10));
  put("chan:meta:bad", R"({"channel_id":"bad"})");
  put(kIndexKey, R"(["a","missing","b","bad","c","a"])");
  // The index names a(10), b(30), c(10) and a(10) again, besides one id with no record and one
  // that does not parse. Sorting by created_at descending puts b first; the three equal times keep
  // their index order, a, c, a. A repeated id is listed twice, not merged.
  EXPECT_EQ(listed(), (std::vector<std::string>{"b", "a", "c", "a"}));
  // The unreadable record stays in the store as it was.
  EXPECT_EQ(messenger_store::get_blob(db_, "chan:meta:bad"),
            base::Bytes(base::as_bytes(R"({"channel_id":"bad"})").begin(),
                        base::as_bytes(R"({"channel_id":"bad"})").end()));

  // The records of a, b and c are still stored, so an empty list can only come from the index. In
  // the last case one element that is no string voids the whole array, even though "a" has a good
  // record.
  for (std::string_view index : {"", "not json", R"({"a":1})", R"(["a",2])"}) {
    SCOPED_TRACE(index);
    put(kIndexKey, index);
    EXPECT_TRUE(listed().empty());
  }
}

TEST_F(ChannelRecords, PostNumbersCountUpFromOne) {
  EXPECT_EQ(MUST(next_seq(db_, "c")), 1u);
  EXPECT_EQ(MUST(next_seq(db_, "c")), 2u);
  EXPECT_EQ(MUST(next_seq(db_, "other")), 1u);
  // The counter holds the last number handed out, not the next one, as eight bytes with the
  // highest first.
  EXPECT_EQ(messenger_store::get_blob(db_, "chan:seq:c"), (base::Bytes{0, 0, 0, 0, 0, 0, 0, 2}));

  // A counter of another length starts again at 1 and is rewritten as 8 bytes.
  t::put(db_, "chan:seq:c", base::Bytes{0, 0, 0, 9});
  EXPECT_EQ(MUST(next_seq(db_, "c")), 1u);
  EXPECT_EQ(messenger_store::get_blob(db_, "chan:seq:c"), (base::Bytes{0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST_F(ChannelRecords, PostNumberThatCannotBeStoredIsNotHandedOut) {
  EXPECT_EQ(MUST(next_seq(db_, "c")), 1u);
  t::refuse_kv_writes(db_, "chan:seq:%");
  auto refused = next_seq(db_, "c");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), MessagingError(MessagingError::Kind::Store));
  // The refusal is a trigger in the database and would block the calls below too, so it has to go
  // first.
  ASSERT_TRUE(db_.connection().execute("DROP TRIGGER refuse_write").has_value());
  // The refused call left the stored 1 alone: the next number is 2, with no gap and no repeat.
  EXPECT_EQ(MUST(next_seq(db_, "c")), 2u);

  // Inside a transaction of the caller's the counter cannot be made safe: refused, not guessed.
  auto tx = MUST(db_.immediate_tx());
  // If the caller rolled back, the counter would go back with it and a number already used could
  // be given out again.
  EXPECT_FALSE(next_seq(db_, "c"));
  MUST(tx.commit());
  // 3 follows the stored 2, so the call refused inside the transaction did not advance the
  // counter.
  EXPECT_EQ(MUST(next_seq(db_, "c")), 3u);

  // The last number there is cannot be followed.
  t::put(db_, "chan:seq:c", base::Bytes(8, 0xff));
  // Eight bytes of 0xff are 2^64 - 1; one more would wrap to 0 and start the numbering over.
  EXPECT_FALSE(next_seq(db_, "c"));
}

TEST(ChannelPosts, CanonicalBytesAreLittleEndianWithoutLengths) {
  // 17 bytes: one for the id "c", eight for seq, eight for ts, and none for the empty ct. Any
  // change to this layout makes existing signatures fail to verify.
  EXPECT_EQ(post_canonical("c", 1, 2, {}),
            (base::Bytes{0x63, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}));
  // Distinct bytes in seq make the order visible: the lowest, 8, comes first. This is the reverse
  // of the stored counter, which has its highest byte first.
  EXPECT_EQ(post_canonical("ab", 0x0102030405060708, 0, base::Bytes{0xee}),
            (base::Bytes{'a', 'b', 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0xee}));
}

TEST(ChannelPosts, PayloadIsTheTagAndCompactJsonAndReadsBack) {
  const ChannelPost post{.channel_id = "c1", .seq = 7, .ts = 9, .ct = {1, 2}, .sig = {0xff}};
  const base::Bytes payload = post_payload(post);
  // The length 9 is needed because the tag begins with a zero byte; without it the string would
  // end there and be empty.
  const std::string expected = std::string("\0TCHANP1\0", 9) +
                               R"({"channel_id":"c1","seq":7,"ts":9,"ct":"AQI=","sig":"/w=="})";
  EXPECT_EQ(base::as_text(payload), expected);
  EXPECT_EQ(parse_post(payload), post);
}

TEST(ChannelPosts, ParserRefusesWhatIsNotAPost) {
  const std::string tag("\0TCHANP1\0", 9);
  const std::string good = R"({"channel_id":"c","seq":1,"ts":2,"ct":"AQI=","sig":"/w=="})";
  struct Case {
    std::string_view name;
    std::string bytes;
    bool parses;
  };
  const Case cases[] = {
      {"the post", tag + good, true},
      {"unknown keys skipped", tag + R"({"x":[],"channel_id":"c","seq":1,"ts":2,"ct":"","sig":""})",
       true},
      {"shorter than the tag", tag.substr(0, 8), false},
      {"the tag alone", tag, false},
      {"ninth byte not zero", std::string("\0TCHANP1x", 9) + good, false},
      {"another version", std::string("\0TCHANP2\0", 9) + good, false},
      {"not an object after the tag", tag + "[1]", false},
      {"sig without padding", tag + R"({"channel_id":"c","seq":1,"ts":2,"ct":"AQI=","sig":"/w"})",
       false},
      {"ct in the url alphabet",
       tag + R"({"channel_id":"c","seq":1,"ts":2,"ct":"-_8=","sig":"/w=="})", false},
      {"without ts", tag + R"({"channel_id":"c","seq":1,"ct":"AQI=","sig":"/w=="})", false},
      {"negative seq", tag + R"({"channel_id":"c","seq":-1,"ts":2,"ct":"AQI=","sig":"/w=="})",
       false},
      {"trailing bytes", tag + good + "x", false},
  };
  // The refused "-_8=" would be "+/8=" in the standard alphabet, the bytes fb ff, so it fails for
  // its alphabet and not for its length. An empty ct and sig do parse: the parser sets no minimum
  // sizes, and those are left to the check made during a sync.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_post(base::as_bytes(c.bytes)).has_value(), c.parses);
  }
}

}  // namespace
}  // namespace messenger_app::channels
