#include "app_lib/page_refusal.h"

#include <gtest/gtest.h>

namespace app_lib {
namespace {

namespace face = messenger_app::face;

TEST(PageRefusal, TheCoresWordsStandElseTheKindsCode) {
  struct Case {
    face::Error error;
    std::string shown;
  };
  const Case cases[] = {
      {{face::GroupsError::Refused, "only the owner may remove a member"},
       "only the owner may remove a member"},
      {{face::GroupsError::Store, ""}, "store"},
      {{face::WalletError::Refused, ""}, "refused"},
      {{face::NetworkError::Store, "the store is locked"}, "the store is locked"},
  };
  for (const auto& [error, shown] : cases) EXPECT_EQ(page_refusal(error), shown);
}

}  // namespace
}  // namespace app_lib
