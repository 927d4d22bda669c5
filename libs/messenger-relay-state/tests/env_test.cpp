#include "messenger_relay_server/env.h"

#include <gtest/gtest.h>

#include "messenger_relay_server/testing/env_guard.h"

namespace messenger_relay_server {
namespace {

TEST(RelayServerEnv, FlagIsOnlyOneOrTrue) {
  EnvGuard env;
  const char* kName = "TAVRIN_RELAY_TEST_FLAG";
  struct Case {
    const char* value;
    bool flag;
  };
  const Case cases[] = {{"1", true},  {"true", true}, {"TRUE", true},   {"tRuE", true},
                        {"0", false}, {"yes", false}, {" true", false}, {"true\n", false},
                        {"", false},  {"on", false},  {"2", false},     {"\xff", false}};
  for (const auto& c : cases) {
    env.set(kName, c.value);
    EXPECT_EQ(env_flag(kName), c.flag) << "[" << c.value << "]";
  }
  env.unset(kName);
  EXPECT_FALSE(env_flag(kName));
}

TEST(RelayServerEnv, U64IsTrimmedDecimalWithOptionalPlus) {
  EnvGuard env;
  const char* kName = "TAVRIN_RELAY_TEST_NUMBER";
  struct Case {
    const char* value;
    std::optional<uint64_t> number;
  };
  const Case cases[] = {{" 42 ", 42},
                        {"+7", 7},
                        {"007", 7},
                        {"18446744073709551615", UINT64_MAX},
                        {"18446744073709551616", std::nullopt},
                        {"-1", std::nullopt},
                        {"+", std::nullopt},
                        {"", std::nullopt},
                        {"   ", std::nullopt},
                        {"4k", std::nullopt},
                        {"1 2", std::nullopt}};
  for (const auto& c : cases) {
    env.set(kName, c.value);
    EXPECT_EQ(env_u64(kName), c.number) << "[" << c.value << "]";
  }
  env.unset(kName);
  EXPECT_EQ(env_u64(kName), std::nullopt);
}

TEST(RelayServerEnv, TextMustBeUtf8) {
  EnvGuard env;
  env.set("TAVRIN_RELAY_TEST_TEXT", "h\xc3\xa9");
  EXPECT_EQ(env_text("TAVRIN_RELAY_TEST_TEXT"), "h\xc3\xa9");
  for (const char* bad : {"\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
    env.set("TAVRIN_RELAY_TEST_TEXT", bad);
    EXPECT_FALSE(env_text("TAVRIN_RELAY_TEST_TEXT"));
  }
  env.set("TAVRIN_RELAY_TEST_TEXT", "");
  EXPECT_EQ(env_text("TAVRIN_RELAY_TEST_TEXT"), "");
  EXPECT_FALSE(env_nonempty("TAVRIN_RELAY_TEST_TEXT"));
}

TEST(RelayServerEnv, HexLower) {
  const uint8_t bytes[] = {0x00, 0xAB, 0xFF};
  EXPECT_EQ(hex_lower(bytes), "00abff");
  EXPECT_EQ(hex_lower({}), "");
}

}  // namespace
}  // namespace messenger_relay_server
