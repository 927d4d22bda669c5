/*
 * Checks parse_socket_address against a table of texts, accepted only as IP literals with a port,
 * and split_host_port, which lets host names through as well.
 */
#include "http/server/address.h"

#include <gtest/gtest.h>

namespace http::server {
namespace {

TEST(HttpServerAddress, ParsesOnlyLiteralsWithPorts) {
  struct Case {
    const char* text;
    const char* canonical;  // nullptr: refused
    bool loopback;
  };
  // The refusals mark the edges: 65536 is one past the largest port, signs and spaces are not
  // skipped, brackets are for IPv6 only, and a bare ::1:8090 leaves open where the address ends.
  const Case cases[] = {
      {"127.0.0.1:8090", "127.0.0.1:8090", true},
      {"0.0.0.0:0", "0.0.0.0:0", false},
      {"[::1]:8090", "[::1]:8090", true},
      {"[2001:0db8:0:0:0:0:0:1]:443", "[2001:db8::1]:443", false},
      {"localhost:8090", nullptr, false},
      {" 127.0.0.1:8090", nullptr, false},
      {"127.0.0.1:8090 ", nullptr, false},
      {"", nullptr, false},
      {"127.0.0.1", nullptr, false},
      {"127.0.0.1:65536", nullptr, false},
      {"127.0.0.1:+80", nullptr, false},
      {"::1:8090", nullptr, false},
      {"[127.0.0.1]:80", nullptr, false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_socket_address(c.text);
    if (!c.canonical) {
      EXPECT_FALSE(parsed.has_value()) << c.text;
      continue;
    }
    // ASSERT rather than EXPECT, because the next lines dereference the result.
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed->to_string(), c.canonical);
    EXPECT_EQ(parsed->is_loopback(), c.loopback) << c.text;
  }
}

TEST(HttpServerAddress, SplitsHostAndPortAtTheLastColon) {
  // The colon at index 5 splits the text, and the host comes back without its brackets.
  auto v6 = split_host_port("[::1]:90");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->port, 90);
  auto name = split_host_port("localhost:0");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->host, "localhost");
  EXPECT_FALSE(split_host_port("localhost"));
  EXPECT_FALSE(split_host_port("localhost:http"));
}

}  // namespace
}  // namespace http::server
