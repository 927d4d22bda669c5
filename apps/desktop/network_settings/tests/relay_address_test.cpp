#include "app_lib/network_settings/relay_address.h"

#include <gtest/gtest.h>

#include "messenger_app/face/core_session.h"

namespace app_lib {
namespace {

struct AddressCase {
  const char* typed;
  const char* stored;  // nullptr: refused with `refusal`
  std::string_view refusal = kRelaySchemeRefused;
};

const AddressCase kAddressCases[] = {
    {"", ""},
    {"   ", ""},
    {"  relay.example:8443  ", "https://relay.example:8443"},
    {" http://relay.example ", "https://relay.example"},
    {"relay.example", "https://relay.example"},
    {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
    {"https://relay.example", "https://relay.example"},
    {"http://relay.example:80/", "https://relay.example:80/"},
    {"http://abcdef.onion", "https://abcdef.onion"},
    {"http://127.0.0.1:8090", "http://127.0.0.1:8090"},
    {"http://127.8.9.10", "http://127.8.9.10"},
    {"http://LocalHost:8090", "http://LocalHost:8090"},
    {"http://localhost", "http://localhost"},
    {"http://[::1]:8090", "http://[::1]:8090"},
    {"http://[::1]", "http://[::1]"},
    {"ftp://relay.example", nullptr},
    {"socks5://relay.example:1080", nullptr},
    {"socks5://abcdef.onion:1080", "socks5://abcdef.onion:1080"},
    {"ftp://abcdef.onion", "ftp://abcdef.onion"},
    {"HTTPS://relay.example", nullptr},
    {"HTTPS://abcdef.onion", "HTTPS://abcdef.onion"},
    {"HTTP://127.0.0.1", nullptr},
    // The parsed host of these is relay.example, whatever the text before "@" looks like.
    {"http://127.0.0.1:80@relay.example", nullptr, kRelayUserInfoRefused},
    {"https://user:secret@relay.example", nullptr, kRelayUserInfoRefused},
    {"http://relay.example@127.0.0.1", nullptr, kRelayUserInfoRefused},
    {"abcdef.onion@relay.example", nullptr, kRelayUserInfoRefused},
    {"https://relay.example/path@v1", "https://relay.example/path@v1"},
    // Nothing a URL parser takes for an address with a host.
    {"not a relay", nullptr, kRelayAddressUnparsable},
    {"https://not a relay", nullptr, kRelayAddressUnparsable},
    {"https://", nullptr, kRelayAddressUnparsable},
    {"relay.example:99999", nullptr, kRelayAddressUnparsable},
    {"http://", nullptr, kRelayAddressUnparsable},
};

TEST(RelayAddress, TypedAddressesAreStoredOrRefused) {
  messenger_app::face::Relays& relays = messenger_app::face::core_session().relays();
  for (const auto& c : kAddressCases) {
    auto checked = checked_relay_url(relays, c.typed);
    if (c.stored) {
      ASSERT_TRUE(checked.has_value()) << c.typed << ": " << checked.error();
      EXPECT_EQ(*checked, c.stored) << c.typed;
      EXPECT_TRUE(relay_scheme_allowed(relays, *checked)) << c.typed;
    } else {
      ASSERT_FALSE(checked.has_value()) << c.typed << " stored as " << *checked;
      EXPECT_EQ(checked.error(), c.refusal) << c.typed;
      if (c.refusal != kRelayAddressUnparsable) {
        EXPECT_FALSE(relay_scheme_allowed(relays, relays.relay_base(c.typed))) << c.typed;
      }
    }
  }
}

TEST(RelayAddress, HostAsWritten) {
  EXPECT_EQ(relay_host("http://[::1]:8090"), "::1");
  EXPECT_EQ(relay_host("https://relay.example:8443/v1"), "relay.example");
  EXPECT_EQ(relay_host("relay.example"), "relay.example");
  EXPECT_EQ(relay_host("socks5://a.onion://b"), "a.onion");
  EXPECT_EQ(relay_host("http://user@relay.example"), "user@relay.example");
}

}  // namespace
}  // namespace app_lib
