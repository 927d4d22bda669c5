/*
 * Checks how a relay base address is read: which host it names, whether that host is loopback and
 * whether it is an onion name. The table pins down spellings that a simple text comparison would
 * misjudge.
 */
#include "messenger_relay_client/base_address.h"

#include <gtest/gtest.h>

namespace messenger_relay_client {
namespace {

struct Case {
  const char* base;
  // Normalised as the URL Standard writes it, without port, user data or brackets; nullopt when
  // the address yields no host.
  std::optional<std::string> host;
  bool loopback;
};

TEST(BaseAddress, HostAndLoopbackFollowTheUrlStandard) {
  const Case cases[] = {
      {"http://LOCALHOST:8090", "localhost", true},
      {"https://localhost/", "localhost", true},
      {"http://127.0.0.1:8090/", "127.0.0.1", true},
      {"http://127.255.255.255", "127.255.255.255", true},
      {"http://127.1", "127.0.0.1", true},
      {"http://0x7f.0.0.1", "127.0.0.1", true},
      {"http://0177.0.0.1", "127.0.0.1", true},
      {"http://2130706433/", "127.0.0.1", true},
      {"http://0.0.0.0", "0.0.0.0", false},
      {"http://10.1.2.3", "10.1.2.3", false},
      {"http://[::1]:8090/", "::1", true},
      {"http://[0:0::1]", "::1", true},
      {"http://[::ffff:127.0.0.1]/", "::ffff:7f00:1", false},
      {"http://[2001:DB8::1]", "2001:db8::1", false},
      {"http://localhost./", "localhost.", false},
      {"http://my.localhost", "my.localhost", false},
      {"http://user:pw@127.0.0.1:99/x", "127.0.0.1", true},
      {"http://localhost@relay.example:99", "relay.example", false},
      {"  http://localhost \n", "localhost", true},
      {"http://loc\talhost", "localhost", true},
      {"http://%6c%6fcalhost", "localhost", true},
      {"https://AbCdEf.ONION/", "abcdef.onion", false},
      {"http:\\\\127.0.0.1\\x", "127.0.0.1", true},
      {"http:127.0.0.1", "127.0.0.1", true},
      // Without a scheme there is no host: "localhost" is read as the scheme.
      {"localhost:8090", std::nullopt, false},
      {"127.0.0.1:8090", std::nullopt, false},
      // Non-special schemes keep an opaque host, except a bracketed IPv6 address.
      {"foo://127.0.0.1/", "127.0.0.1", false},
      {"foo://LocalHost/", "localhost", true},
      {"foo://[::1]/", "::1", true},
      {"mailto:someone@localhost", std::nullopt, false},
      {"file:///etc/hosts", std::nullopt, false},
      // Not URLs, or hosts that the Standard refuses.
      {"", std::nullopt, false},
      {"not a url", std::nullopt, false},
      {"http://", std::nullopt, false},
      {"http://exa mple.com", std::nullopt, false},
      {"http://127.0.0.1:65536", std::nullopt, false},
      {"http://127.0.0.1:8a", std::nullopt, false},
      {"http://256.0.0.1", std::nullopt, false},
      {"http://1.2.3.4.5", std::nullopt, false},
      {"http://[::1", std::nullopt, false},
      {"http://[1:2:3:4:5:6:7:8:9]", std::nullopt, false},
      {"http://[::1]]", std::nullopt, false},
      {"http://münchen.example", std::nullopt, false},
      {"http://%00/", std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base_host(c.base), c.host) << c.base;
    EXPECT_EQ(base_is_loopback(c.base), c.loopback) << c.base;
  }
}

TEST(BaseAddress, OnionIsJudgedOnTheLowerCasedHost) {
  EXPECT_TRUE(base_is_onion("http://ExAmPlE.OnIoN:80/"));
  EXPECT_TRUE(base_is_onion("https://abc.onion"));
  // The name must end in .onion; having it in the middle is not enough.
  EXPECT_FALSE(base_is_onion("https://abc.onion.example"));
  // Without a scheme there is no host to judge, so even a bare onion name is refused.
  EXPECT_FALSE(base_is_onion("abc.onion"));
}

}  // namespace
}  // namespace messenger_relay_client
