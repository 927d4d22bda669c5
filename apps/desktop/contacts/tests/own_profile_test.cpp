// The own profile card: the picture rule, the limits of the name and avatar, the forced
// visibility and the all-or-nothing write, over a real profile database.
#include "app_lib/contacts/own_profile.h"

#include <gtest/gtest.h>

#include "contacts_fixture.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/profile_store.h"

namespace app_lib {
namespace {

class OwnProfile : public testing::ContactsFixture {};

// A data URL of exactly `size` bytes.
std::string data_url(std::string_view prefix, size_t size) {
  // `size` must be at least the prefix's length, or the unsigned subtraction wraps round. For the
  // 22-byte PNG prefix and 262144, it appends 262122 letters.
  return std::string(prefix) + std::string(size - prefix.size(), 'A');
}

// The order of the checks shows where an image breaks two rules: 262145 '#' characters are refused
// as too large, not as no image.
TEST(AvatarImage, SizeThenPrefixThenAlphabet) {
  constexpr std::string_view kPng = "data:image/png;base64,";
  struct Case {
    std::string image;
    std::optional<std::string_view> refusal;
  };
  // An empty string means no picture and passes. The limit is 262144 bytes of the whole URL,
  // prefix included, not of the decoded picture. The prefix must match exactly, in lower case with
  // no leading space, and something must follow it. Only the standard base64 alphabet passes, so
  // '-', '_' and a newline are refused, but the missing padding of "UklGRg" is not.
  const Case cases[] = {
      {"", std::nullopt},
      {data_url(kPng, 262144), std::nullopt},
      {data_url(kPng, 262145), kAvatarTooLarge},
      {std::string(262145, '#'), kAvatarTooLarge},
      {"data:image/jpeg;base64,/9j/4AAQ+Zw==", std::nullopt},
      {"data:image/webp;base64,UklGRg", std::nullopt},
      {std::string(kPng), kAvatarNotImage},
      {"data:image/gif;base64,R0lGOD", kAvatarNotImage},
      {"data:image/jpeg;base64,/9j/\n4AAQ", kAvatarNotImage},
      {"data:image/jpeg;base64,/9j-4AAQ", kAvatarNotImage},
      {"data:image/jpeg;base64,/9j_4AAQ", kAvatarNotImage},
      {"DATA:image/png;base64,AAAA", kAvatarNotImage},
      {" data:image/png;base64,AAAA", kAvatarNotImage},
      {"https://example.invalid/a.png", kAvatarNotImage},
  };
  // Only the first 40 characters are printed, since some cases are a quarter of a megabyte long.
  for (const auto& c : cases)
    EXPECT_EQ(avatar_image_refusal(c.image), c.refusal) << c.image.substr(0, 40);
}

TEST_F(OwnProfile, FreshAndLockedProfilesAnswerNobody) {
  const ProfileView empty{"", "", "", "nobody"};
  // Reading a locked profile gives the empty card, not an error; only writing is refused.
  EXPECT_EQ(get_profile(*state), empty);
  EXPECT_EQ(set_profile(*state, "A", "", "", "everyone").error(), "locked");
  // The picture is refused before the lock is looked at.
  EXPECT_EQ(set_profile(*state, "A", "", "data:image/gif;base64,R0", "nobody").error(),
            kAvatarNotImage);
  open();
  EXPECT_EQ(get_profile(*state), empty);
  EXPECT_EQ(wire_json::to_json(get_profile(*state)),
            R"({"name":"","avatar":"","avatar_img":"","visibility":"nobody","key_label":""})");
  // Once the identity has its key, the short form of it is how a contact holding that key names
  // this identity.
  const base::Bytes own =
      MUST(messenger_app::face::core_session().contacts().ensure_device_identity(db()));
  // The same key bytes are stored as a contact's identity, so both labels come from one key and
  // have to agree.
  ASSERT_TRUE(messenger_store::put_crypto_contact(store_of(db()), "me-as-contact", std::nullopt,
                                                  own, "Unverified")
                  .has_value());
  const std::string label = get_profile(*state).key_label;
  EXPECT_EQ(label.size(), 6u);
  EXPECT_EQ(label, messenger_app::face::core_session()
                       .contacts()
                       .contact_names(db(), "me-as-contact")
                       .key_label);
}

TEST_F(OwnProfile, CardIsStoredWithinItsLimits) {
  open();
  // Trimming comes before cutting: 64 letters remain, where cutting first would have spent two
  // places on the leading spaces and left 62.
  const std::string name100(100, 'n');
  // Nine emoji of four bytes each are cut to eight, so the avatar limit counts characters, not its
  // 32 bytes.
  const std::string emoji9 = "😀😁😂🤣😃😄😅😆😉";
  const std::string image = "data:image/png;base64,iVBORw0KGgo=";
  ASSERT_TRUE(set_profile(*state, "  " + name100 + " ", " " + emoji9 + " ", image, "contacts")
                  .has_value());
  // The label is read back from the profile itself, so this compares only the other four fields.
  // "contacts" was asked for, but "nobody" is stored.
  EXPECT_EQ(get_profile(*state),
            (ProfileView{name100.substr(0, 64), "😀😁😂🤣😃😄😅😆", image, "nobody",
                         get_profile(*state).key_label}));
  EXPECT_EQ(entry("profile_visibility"), "nobody");

  // An empty picture clears the earlier one, and an empty visibility also becomes "nobody".
  ASSERT_TRUE(set_profile(*state, " Мария ", "МК", "", "").has_value());
  EXPECT_EQ(get_profile(*state),
            (ProfileView{"Мария", "МК", "", "nobody", get_profile(*state).key_label}));
}

TEST_F(OwnProfile, RefusedPictureOrFailedWriteLeavesTheOldCard) {
  open();
  ASSERT_TRUE(set_profile(*state, "Old", "O", "", "nobody").has_value());
  // One byte over the limit: the picture is refused before the name or avatar is written.
  EXPECT_EQ(set_profile(*state, "New", "N", data_url("data:image/png;base64,", 262145), "nobody")
                .error(),
            kAvatarTooLarge);
  EXPECT_EQ(get_profile(*state).name, "Old");

  // A write that fails part-way (the third of the four) rolls the first two back.
  ASSERT_TRUE(store_of(db())
                  .connection()
                  .execute("CREATE TRIGGER refuse_img BEFORE INSERT ON security_state "
                           "WHEN NEW.key = 'profile_avatar_img' BEGIN "
                           "SELECT RAISE(ABORT, 'refused'); END;")
                  .has_value());
  // Even an empty picture is written as an entry, so the trigger fires. ABORT undoes only the
  // failing statement; the name and avatar written before it return to their old values only if
  // all four writes share a transaction that is rolled back.
  auto failed = set_profile(*state, "New", "N", "", "nobody");
  ASSERT_FALSE(failed.has_value());
  EXPECT_FALSE(failed.error().empty());
  EXPECT_EQ(get_profile(*state),
            (ProfileView{"Old", "O", "", "nobody", get_profile(*state).key_label}));
}

}  // namespace
}  // namespace app_lib
