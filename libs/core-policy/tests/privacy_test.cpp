#include "core_policy/privacy.h"

#include <gtest/gtest.h>

namespace core_policy::privacy {
namespace {

using wire_json::JsonErrorKind;

TEST(PrivacyRoom, AccountKindTable) {
  constexpr auto S = PrivacyRoom::Standard;
  constexpr auto E = PrivacyRoom::Enforced;
  struct Case {
    const char* kind;
    std::optional<PrivacyRoom> room;
  } cases[] = {
      {"open", S},
      {"demo", S},
      {"private", S},
      {"Private", S},
      {"personal", S},
      {"v1", S},
      {"V2", S},
      {" \topen\n", S},
      {"ghost", E},
      {"Ghost", E},
      {"  MAX  ", E},
      {"private-max", E},
      {"PRIVATE-MAX", E},
      {"v3", E},
      {"\u00a0ghost\u3000", E},  // no-break and ideographic spaces
      {"\u2003\u2028v3\u0085", E},
      // Not recognised, so enforced.
      {"shadow", std::nullopt},
      {"v4", std::nullopt},
      {"privatemax", std::nullopt},
      {"private max", std::nullopt},
      {"ghost\u200b", std::nullopt},                     // zero-width space is not white space
      {"\uff27\uff28\uff2f\uff33\uff34", std::nullopt},  // full-width letters are not ASCII
      {"\xffghost", std::nullopt},
      {"ghost\xc2", std::nullopt},
      {"ghost\xc2\xa0\xa0", std::nullopt},
      // A blank kind is an ordinary profile; the enforced verdict needs a kind that says so.
      {"", S},
      {"   ", S},
      {"\t\u2003\n", S},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(try_from_account_kind(c.kind), c.room) << '"' << c.kind << '"';
    EXPECT_EQ(enforced_from_account_kind(c.kind), c.room != S) << '"' << c.kind << '"';
  }
}

TEST(PrivacyPrefs, WritesEveryKeyInOrder) {
  EXPECT_EQ(wire_json::to_json(PrivacyPrefs{}),
            R"({"read_receipts":true,"typing_indicators":true,"link_previews":false,)"
            R"("notif_content":true,"calls_enabled":true,"channels_enabled":true,)"
            R"("multidevice_sync":true,"app_lock":false})");
  PrivacyPrefs all_off{false, false, false, false, false, false, false, false};
  auto back = wire_json::from_json<PrivacyPrefs>(wire_json::to_json(all_off));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, all_off);
}

TEST(PrivacyPrefs, ReadsMissingKeysAsDefaultsAndSkipsOthers) {
  auto empty = wire_json::from_json<PrivacyPrefs>(std::string_view("{}"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, PrivacyPrefs{});

  auto some = wire_json::from_json<PrivacyPrefs>(std::string_view(
      R"({"link_previews":true,"extra":{"nested":[1,2]},"app_lock":true,"read_receipts":false})"));
  ASSERT_TRUE(some.has_value());
  PrivacyPrefs expected;
  expected.link_previews = true;
  expected.app_lock = true;
  expected.read_receipts = false;
  EXPECT_EQ(*some, expected);
}

TEST(PrivacyPrefs, RefusesDuplicatesAndNonBooleans) {
  struct Case {
    const char* json;
    JsonErrorKind kind;
  } cases[] = {
      {R"({"app_lock":true,"app_lock":false})", JsonErrorKind::DuplicateField},
      {R"({"read_receipts":1})", JsonErrorKind::WrongType},
      {R"({"read_receipts":"true"})", JsonErrorKind::WrongType},
      {R"({"calls_enabled":null})", JsonErrorKind::WrongType},
      {R"("prefs")", JsonErrorKind::WrongType},
  };
  for (const auto& c : cases) {
    auto prefs = wire_json::from_json<PrivacyPrefs>(std::string_view(c.json));
    ASSERT_FALSE(prefs.has_value()) << c.json;
    EXPECT_EQ(prefs.error().kind, c.kind) << c.json << ": " << display(prefs.error());
  }
  auto twice =
      wire_json::from_json<PrivacyPrefs>(std::string_view(R"({"app_lock":true,"app_lock":true})"));
  ASSERT_FALSE(twice.has_value());
  EXPECT_NE(display(twice.error()).find("duplicate field"), std::string::npos);
}

TEST(PrivacyPrefs, EnforcedRoomKeepsOnlyAppLock) {
  PrivacyPrefs stored;
  stored.app_lock = true;
  stored.link_previews = true;
  EXPECT_EQ(effective_prefs(stored, PrivacyRoom::Standard), stored);
  EXPECT_EQ(effective_prefs(stored, PrivacyRoom::Enforced),
            (PrivacyPrefs{false, false, false, false, false, false, false, true}));
  EXPECT_EQ(effective_prefs(PrivacyPrefs{}, PrivacyRoom::Enforced),
            (PrivacyPrefs{false, false, false, false, false, false, false, false}));
}

}  // namespace
}  // namespace core_policy::privacy
