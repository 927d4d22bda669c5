// Reading the stored network settings: what counts as the settings object and what does not.
#include "app_lib/network_settings/persisted_settings.h"

#include <gtest/gtest.h>

namespace app_lib {
namespace {

TEST(PersistedSettings, ReadsTheObjectInAnyOrderWithDefaults) {
  struct Case {
    const char* stored;
    std::optional<PersistedSettings> read;
  } cases[] = {
      {"{}", PersistedSettings{}},
      {R"({"use_proxy":true,"socks5_url":"127.0.0.1:9050","extra":[1,{"x":2}]})",
       PersistedSettings{.socks5_url = "127.0.0.1:9050", .use_proxy = true}},
      {R"({"relay_url":null,"socks5_url":null,"proxy_required":true,"use_proxy":false})",
       PersistedSettings{.proxy_required = true}},
      {R"({"relay_url":"https://r.example","use_proxy":false,"socks5_url":"","proxy_required":false})",
       PersistedSettings{.relay_url = "https://r.example", .socks5_url = ""}},
      {"[false,null,null,true]", std::nullopt},
      {R"({"use_proxy":"yes"})", std::nullopt},
      {R"({"relay_url":7})", std::nullopt},
      {R"({"use_proxy":true,"use_proxy":false})", std::nullopt},
      {R"({"use_proxy":true)", std::nullopt},
      {"\"text\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_persisted_settings(base::as_bytes(std::string_view(c.stored))), c.read)
        << c.stored;
}

}  // namespace
}  // namespace app_lib
