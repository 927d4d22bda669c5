// The rule for replacing a pinned relay-list root key.
#include "app_lib/swarm_setup/root_repin.h"

#include <gtest/gtest.h>

namespace app_lib {
namespace {

TEST(RootRepin, OnlyAnotherKeyOverAPinnedOneNeedsThePassword) {
  const std::string key(64, 'a');
  const std::string other(64, 'b');
  struct Case {
    const char* name;
    std::optional<std::string> current;
    std::string proposed;
    bool password;
    bool allowed;
  } cases[] = {
      {"nothing pinned", std::nullopt, other, false, true},
      {"a blank pin", " \t\n", other, false, true},
      {"the same key", key, key, false, true},
      {"the same key in other case and blanks", "  " + key + "\n", " AAAA" + key.substr(4) + " ",
       false, true},
      {"another key", key, other, false, false},
      {"another key, password verified", key, other, true, true},
      {"a blank proposal over a pin", key, "  ", false, false},
  };
  for (const auto& c : cases) {
    auto refusal = root_repin_ok(c.current, c.proposed, c.password);
    if (c.allowed) {
      EXPECT_EQ(refusal, std::nullopt) << c.name;
    } else {
      EXPECT_EQ(refusal, "смена привязанного Foundation Root требует повторной аутентификации")
          << c.name;
    }
  }
}

}  // namespace
}  // namespace app_lib
