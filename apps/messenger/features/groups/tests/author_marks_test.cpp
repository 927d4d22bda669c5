// Group message authors and author-key marks over a real profile database, with the vouching
// test injected and counted.
#include "messenger_app/groups/author_marks.h"

#include <gtest/gtest.h>

#include "messenger_app/groups/group_state.h"
#include "messenger_app/testing/profile_test_support.h"

namespace messenger_app::groups {
namespace {

using testing::put;

// Stores author and key mark rows for single-letter message ids in a scratch database, then reads
// them back in bulk through group_message_authors and group_message_key_marks. The rows differ in
// whether the author is usable, whether the mark parses and whether the injected predicate objects
// to the marked key, so an id can have an author yet no mark. The id "h" has no rows and must be
// missing from both results.
TEST(AuthorMarks, AuthorsAndMarksOfTheAskedIds) {
  testing::TempDir dir;
  auto db = testing::scratch_db(dir);
  const std::string changed = R"({"ed25519_b64":"changed","curve25519_b64":"c1"})";
  const std::string vouched = R"({"ed25519_b64":"vouched","curve25519_b64":"c2"})";
  put(db, group_author_key("a"), base::as_bytes("mb-x"));
  put(db, group_author_key("b"), base::as_bytes("mb-x"));
  put(db, group_author_key("c"), base::as_bytes("mb-x"));
  put(db, group_author_key("d"), base::as_bytes(""));          // empty: no author
  put(db, group_author_key("e"), base::Bytes{0xc3});           // not UTF-8
  put(db, group_author_key("f"), base::as_bytes("mb-y"));
  put(db, group_author_key_mark("a"), base::as_bytes(changed));
  put(db, group_author_key_mark("b"), base::as_bytes(changed));
  put(db, group_author_key_mark("c"), base::as_bytes(vouched));
  put(db, group_author_key_mark("d"), base::as_bytes(changed));  // no author: no mark
  put(db, group_author_key_mark("f"), base::as_bytes(R"({"ed25519_b64":"k"})"));  // no curve key
  put(db, group_author_key("g"), base::as_bytes("mb-y"));
  put(db, group_author_key_mark("g"), base::as_bytes("{"));

  // Collects the calls in order, so the test can check how often the predicate ran and with which
  // pairs, not just the resulting marks.
  std::vector<std::pair<std::string, std::string>> asked;
  PinDisagrees disagrees = [&](messenger_store::EncryptedDb&, std::string_view mailbox,
                               const messenger_crypto::IdentityPublicKey& key) {
    asked.emplace_back(mailbox, key.ed25519_b64);
    return key.ed25519_b64 == "changed";
  };
  const std::vector<std::string> ids = {"a", "b", "c", "d", "e", "f", "g", "h"};
  EXPECT_EQ(group_message_authors(db, ids),
            (std::map<std::string, std::string>{
                {"a", "mb-x"}, {"b", "mb-x"}, {"c", "mb-x"}, {"f", "mb-y"}, {"g", "mb-y"}}));
  // "c" is absent because the predicate accepts its key. "d" has a readable mark but an empty
  // author, and the marks of "f" and "g" do not parse to a full key, so none of these three
  // reaches the predicate.
  EXPECT_EQ(group_message_key_marks(db, ids, disagrees),
            (std::map<std::string, std::string>{{"a", "unconfirmed"}, {"b", "unconfirmed"}}));
  // One test per distinct author and key.
  EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::string>>{{"mb-x", "changed"},
                                                                      {"mb-x", "vouched"}}));
  EXPECT_TRUE(group_message_authors(db, {}).empty());
  EXPECT_TRUE(group_message_key_marks(db, {}, disagrees).empty());
}

}  // namespace
}  // namespace messenger_app::groups
