// Poll cursors: the tag and slot of a (mailbox, relay) pair against values computed with b3sum,
// what a slot reads back (its own pair's cursor only, nothing for an empty or foreign value),
// two pairs that share a slot, and the advance over a fetched batch.
#include "messenger_app/mail_sync/poll_cursor.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_store/kv.h"

namespace messenger_app::messaging {
namespace {

using testing::TempDir;
using Ids = std::vector<std::string>;

// b3sum over 00..13 "mb-0123456789abcdef" 00..07 "relay-1".
constexpr std::string_view kTagHex =
    "69225f22a1bf57632d35b448500538ec874ed8fc74ebc3521bf7c6fe44db61b5";
// Two pairs whose tags both fall into slot 2048 (found with b3sum).
constexpr std::string_view kRelay = "http://127.0.0.1:1";
constexpr std::string_view kPairA = "mb-pair-031";
constexpr std::string_view kPairB = "mb-pair-054";

class PollCursor : public ::testing::Test {
 protected:
  TempDir dir_;
  messenger_store::EncryptedDb db_ = testing::scratch_db(dir_);
};

TEST_F(PollCursor, TagAndSlotFollowTheLengthPrefixedHash) {
  const std::string mailbox = "mb-0123456789abcdef";
  ASSERT_EQ(mailbox.size(), 19u);
  EXPECT_EQ(base::to_hex(poll_cursor_tag(mailbox, "relay-1")), kTagHex);
  // (tag[6] & 0x0F) * 256 + tag[7] = 0x7 * 256 + 0x63.
  EXPECT_EQ(poll_cursor_key(mailbox, "relay-1"), "poll_cursor:1891");
  EXPECT_EQ(poll_cursor_key(kPairA, kRelay), "poll_cursor:2048");
  EXPECT_EQ(poll_cursor_key(kPairB, kRelay), "poll_cursor:2048");
}

TEST_F(PollCursor, ASlotReadsBackOnlyItsOwnPairsCursor) {
  EXPECT_EQ(load_poll_cursor(db_, "mb", "relay"), std::nullopt);
  save_poll_cursor(db_, "mb", "relay", "env-7");
  EXPECT_EQ(load_poll_cursor(db_, "mb", "relay"), "env-7");
  const std::string key = poll_cursor_key("mb", "relay");
  const auto tag = poll_cursor_tag("mb", "relay");
  EXPECT_EQ(messenger_store::get_blob(db_, key), [&] {
    base::Bytes value(tag.begin(), tag.end());
    for (char c : std::string_view("env-7")) value.push_back(uint8_t(c));
    return value;
  }());

  // A tag with an empty cursor, a value shorter than a tag, another pair's tag, no UTF-8.
  const base::Bytes bare(tag.begin(), tag.end());
  base::Bytes foreign = bare;
  foreign[0] ^= 1;
  foreign.push_back('x');
  base::Bytes not_text = bare;
  not_text.push_back(0xff);
  for (const base::Bytes& value :
       {bare, base::Bytes(tag.begin(), tag.begin() + 20), foreign, not_text}) {
    ASSERT_TRUE(messenger_store::put_blob(db_, key, value));
    EXPECT_EQ(load_poll_cursor(db_, "mb", "relay"), std::nullopt) << base::to_hex(value);
  }
}

TEST_F(PollCursor, TwoPairsInOneSlotTakeItFromEachOther) {
  save_poll_cursor(db_, kPairA, kRelay, "a-1");
  EXPECT_EQ(load_poll_cursor(db_, kPairB, kRelay), std::nullopt);
  save_poll_cursor(db_, kPairB, kRelay, "b-1");
  EXPECT_EQ(load_poll_cursor(db_, kPairB, kRelay), "b-1");
  EXPECT_EQ(load_poll_cursor(db_, kPairA, kRelay), std::nullopt);
}

Ids numbered(size_t count) {
  Ids ids;
  for (size_t i = 1; i <= count; ++i) ids.push_back("e" + std::to_string(i));
  return ids;
}

TEST_F(PollCursor, TheCursorMovesToTheNewestEnvelopeThatStays) {
  const Ids fifty = numbered(50);
  const Ids ten = numbered(10);
  const Ids ten_but_last(ten.begin(), ten.end() - 1);
  struct Case {
    const char* what;
    Ids fetched;
    Ids acknowledged;
    std::optional<std::string> before;
    std::optional<std::string> after;
    bool moved;
    std::optional<std::string> held = std::nullopt;  // left for a later poll
  };
  const Ids ten_but_first(ten.begin() + 1, ten.end());
  const Case cases[] = {
      {"all acknowledged: stays", fifty, fifty, "old", "old", false},
      {"none acknowledged: the 50th", fifty, {}, std::nullopt, "e50", true},
      {"the last stays", ten, ten_but_last, "old", "e10", true},
      {"the last two acknowledged", ten, {"e9", "e10"}, std::nullopt, "e8", true},
      {"the same as before", ten, {}, "e10", "e10", false},
      {"nothing fetched", {}, {}, "old", "old", false},
      {"the 5th held: stops before it", ten, {}, "old", "e4", true, "e5"},
      {"the first held, the rest acknowledged: stays", ten, ten_but_first, "old", "old", false,
       "e1"},
  };
  for (const Case& c : cases) {
    std::optional<std::string> cursor = c.before;
    EXPECT_EQ(advance_poll_cursor(db_, "mb", "relay", cursor, c.fetched, c.acknowledged, c.held),
              c.moved)
        << c.what;
    EXPECT_EQ(cursor, c.after) << c.what;
    // Only a move is saved.
    EXPECT_EQ(load_poll_cursor(db_, "mb", "relay"), c.moved ? c.after : std::nullopt) << c.what;
    ASSERT_TRUE(messenger_store::delete_blob(db_, poll_cursor_key("mb", "relay")));
  }
}

}  // namespace
}  // namespace messenger_app::messaging
