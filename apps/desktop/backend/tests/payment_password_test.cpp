// The payment password check on real vault profiles, one made with a password and one made
// without, open and locked, and on meta files that only look like the passwordless kind.
#include "app_lib/payment_password.h"

#include <gtest/gtest.h>

#include "backend_test_support.h"

namespace app_lib {
namespace {

class PaymentPassword : public testing::AppFixture {
 protected:
  // The profile of the state root made with `password`, left open.
  void make(messenger_app::face::Password password) {
    auto made = make_profile(root(), "private", testing::seed_of(1), std::move(password));
    state->lock()->db.emplace(std::move(made.db));
  }
  // The check's refusal, nothing when it passed.
  std::optional<std::string> refusal(std::optional<std::string> password) {
    auto checked = verify_payment_password(*state->lock(), password);
    if (checked) return std::nullopt;
    return checked.error();
  }
  void close_store() { state->lock()->db.reset(); }
};

struct Case {
  std::optional<std::string> password;
  std::optional<std::string_view> refusal;
};

TEST_F(PaymentPassword, AProtectedProfileNeedsItsPasswordExactlyAsEntered) {
  make("pw");
  const Case cases[] = {
      {"pw", std::nullopt},
      {std::nullopt, kPaymentPasswordNeeded},
      {"", kPaymentPasswordNeeded},
      {"pw ", kPaymentPasswordWrong},
      {" pw", kPaymentPasswordWrong},
      {"PW", kPaymentPasswordWrong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password.value_or("<none>"));
    EXPECT_EQ(refusal(c.password), c.refusal);
  }
  // The vault is opened from its files, so a locked profile is checked the same way.
  close_store();
  EXPECT_EQ(refusal("pw"), std::nullopt);
  EXPECT_EQ(refusal("wrong"), kPaymentPasswordWrong);
}

TEST_F(PaymentPassword, AProfileMadeWithoutAPasswordPassesOnlyWhileOpen) {
  make(std::nullopt);
  EXPECT_EQ(refusal(std::nullopt), std::nullopt);
  EXPECT_EQ(refusal("anything"), std::nullopt);
  close_store();
  EXPECT_EQ(refusal(std::nullopt), kPaymentProfileLocked);
  EXPECT_EQ(refusal("anything"), kPaymentProfileLocked);
}

TEST_F(PaymentPassword, OnlyTheJsonValueTrueMarksAProfileWithoutAPassword) {
  make("pw");
  const auto dir = root() / "profiles" / "meta-only";
  state->lock()->profile_dir = dir;
  for (const char* meta : {R"({"password_skipped":"true"})", R"({"password_skipped":1})",
                           R"({"password_skipped":false})", "{", "[true]"}) {
    SCOPED_TRACE(meta);
    testing::write_text(dir / "profile.meta.json", meta);
    EXPECT_EQ(refusal(std::nullopt), kPaymentPasswordNeeded);
    EXPECT_EQ(refusal("pw"), kPaymentPasswordWrong);  // no vault in that directory
  }
  std::filesystem::remove(dir / "profile.meta.json");
  EXPECT_EQ(refusal(std::nullopt), kPaymentPasswordNeeded);
}

}  // namespace
}  // namespace app_lib
