/*
 * Checks the regular expression helpers that other tests use on program output. matches and
 * match_groups need the pattern to cover the whole text, while contains_match, all_matches and
 * replace_first search within it.
 */
#include "base/testing/text_patterns.h"

#include <gtest/gtest.h>

namespace base::testing {
namespace {

TEST(TextPatterns, AWholeMatchIsNotAPartialOne) {
  EXPECT_TRUE(matches("send ok fp=0a1b\n", "send ok fp=[0-9a-f]{4}\n"));
  EXPECT_FALSE(matches("before send ok fp=0a1b\n", "send ok fp=[0-9a-f]{4}\n"));
  EXPECT_TRUE(contains_match("before send ok fp=0a1b\n", "send ok fp=[0-9a-f]{4}\n"));
  EXPECT_FALSE(contains_match("send failed", "ok"));
}

TEST(TextPatterns, GroupsOfAWholeMatch) {
  EXPECT_EQ(match_groups("card ok tavrin:c#abc", "card ok (tavrin:c#(\\S+))"),
            (std::vector<std::string>{"card ok tavrin:c#abc", "tavrin:c#abc", "abc"}));
  // An optional group that took no part still holds its place as an empty string, so later indexes
  // do not shift.
  EXPECT_EQ(match_groups("pending=true", "pending=(true|false)( now)?"),
            (std::vector<std::string>{"pending=true", "true", ""}));
  EXPECT_TRUE(match_groups("pending=maybe", "pending=(true|false)").empty());
}

TEST(TextPatterns, EveryMatchInOrderAndTheFirstReplaced) {
  const std::string_view json = R"({"a_b":1,"c":{"d":2}})";
  // The last argument picks the group to collect; without it the whole match is taken.
  EXPECT_EQ(all_matches(json, R"re("([a-z_]+)":)re", 1),
            (std::vector<std::string>{"a_b", "c", "d"}));
  EXPECT_EQ(all_matches(json, "[0-9]"), (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(all_matches(json, "x").empty());
  EXPECT_EQ(replace_first(R"({"sat":5,"sat":6})", "\"sat\":([0-9]+)", "\"sat\":-$1"),
            R"({"sat":-5,"sat":6})");
  // With no match the text comes back unchanged.
  EXPECT_EQ(replace_first("abc", "x", "y"), "abc");
}

}  // namespace
}  // namespace base::testing
