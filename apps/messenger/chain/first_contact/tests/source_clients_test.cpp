// The source clients against loopback relays over plain HTTP and TLS (a test authority, a
// self-signed pinned key): the options per proxy scheme, a transport without its proxy, the root
// trusted beside the system's, a pinned base reached only over its pinned client; and the capped
// body reader over real answers with every Content-Length form the reader meets.
#include "messenger_app/first_contact/source_clients.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "http/testing/certificates.h"
#include "messenger_relay_client/testing/fake_relay.h"

namespace messenger_app::first_contact {
namespace {

using namespace std::chrono_literals;
using messenger_gateway_client::spki_pin::SpkiPin;
using messenger_relay_client::testing::FakeAnswer;
using messenger_relay_client::testing::FakeRelay;
namespace ht = http::testing;

// Of type uint64_t so that the caps `{uint64_t(100), 16 * kMiB, 8 * kMiB}` share one type, which
// the braced list in the loop over caps needs.
constexpr uint64_t kMiB = 1024 * 1024;

// Sets no proxy, extra root or pin, so a self-signed relay fails its handshake here. The time
// limit turns a stalled exchange into an error instead of a hanging test.
http::Client plain_client() { return MUST(http::Client::create({.request_timeout = 5s})); }

// Hands back the response with its body still to be read, which is what read_capped_body takes.
// The path has no bearing on the outcomes compared here.
base::Result<http::Response, http::Error> get(const http::Client& client, const std::string& base) {
  return client.send({.url = base + "/v1/roster/descriptors"});
}

// Each piece between '|' becomes a header line of its own, while a comma stays inside its line:
// "12|101" gives two Content-Length lines, "12, 101" gives one.
std::string head(std::string_view lengths) {
  std::string out = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
  std::istringstream lines{std::string(lengths)};
  for (std::string line; std::getline(lines, line, '|');) out += "Content-Length: " + line + "\r\n";
  // The blank line closes the header block, so whatever a caller appends is body.
  return out + "\r\n";
}

TEST(SourceClients, TheirOptionsSetTheOneProxyPerScheme) {
  // use_proxy is set even without a URL, so via(std::nullopt) is a transport that asks for a proxy
  // it does not have and must be refused, not sent direct.
  auto via = [](std::optional<std::string> url) {
    TransportConfig config;
    config.proxy_url = std::move(url);
    config.use_proxy = true;
    return config;
  };
  TransportConfig required_only;
  required_only.proxy_required = true;
  // The expected schemes are those with which libcurl leaves name lookup to the proxy: socks5
  // becomes socks5h and socks4 becomes socks4a, whatever the letter case and surrounding blanks.
  // An address without a scheme counts as SOCKS5, and http passes unchanged.
  struct Case {
    TransportConfig transport;
    std::optional<std::string> proxy;  // the options' proxy when built
    std::string error;                 // else the refusal
  } cases[] = {
      {TransportConfig::direct(), std::nullopt, ""},
      {via("socks5://127.0.0.1:9050"), "socks5h://127.0.0.1:9050", ""},
      {via("SOCKS5://127.0.0.1:9050"), "socks5h://127.0.0.1:9050", ""},
      {via(" socks4://proxy.test:1080 "), "socks4a://proxy.test:1080", ""},
      {via("Socks4://proxy.test:1080"), "socks4a://proxy.test:1080", ""},
      {via("socks5h://127.0.0.1:9050"), "socks5h://127.0.0.1:9050", ""},
      {via("socks4a://127.0.0.1:9050"), "socks4a://127.0.0.1:9050", ""},
      {via("http://127.0.0.1:3128"), "http://127.0.0.1:3128", ""},
      {via("127.0.0.1:9050"), "socks5h://127.0.0.1:9050", ""},
      {TransportConfig::socks5("127.0.0.1:9050", true), "socks5h://127.0.0.1:9050", ""},
      {via(std::nullopt), std::nullopt, "proxy required"},
      {via("  "), std::nullopt, "proxy required"},
      {via("ftp://127.0.0.1:21"), std::nullopt, "invalid proxy"},
      {via("socks5://"), std::nullopt, "invalid proxy"},
      {required_only, std::nullopt, "proxy required"},
  };
  for (const auto& c : cases) {
    auto options = proxy_options(c.transport);
    SCOPED_TRACE(c.transport.proxy_url.value_or("<none>"));
    if (c.error.empty()) {
      ASSERT_TRUE(options.has_value()) << options.error();
      // Compares optionals, so the direct transport must leave the proxy absent; an empty string
      // would not match.
      EXPECT_EQ(options->proxy, c.proxy);
      // The HTTP client takes what the options give.
      EXPECT_TRUE(http::Client::create(*options).has_value());
    } else {
      ASSERT_FALSE(options.has_value());
      EXPECT_EQ(options.error(), c.error);
    }
  }
}

// Runs the length check without a network, against a cap of 100. 18446744073709551615 (2^64 - 1)
// still fits the integer and fails on the cap; one more no longer fits and gives the overflow
// text. Digits are read from the left, so twenty nines followed by "x" overflow before the "x" is
// met.
TEST(SourceCappedBody, EveryContentLengthIsReadBeforeTheBody) {
  struct Case {
    std::vector<std::string_view> values;
    std::optional<std::string_view> refusal;
  } cases[] = {
      {{"100"}, std::nullopt},
      {{"+100"}, std::nullopt},
      {{"12, 12"}, std::nullopt},
      {{" 12 ,\t12 "}, std::nullopt},
      {{"12", "12"}, std::nullopt},
      {{"0"}, std::nullopt},
      {{"101"}, kSourceBodyTooLarge},
      {{"12, 101"}, kSourceBodyTooLarge},
      {{"12", "101"}, kSourceBodyTooLarge},
      {{"12,"}, "cannot parse integer from empty string"},
      {{""}, "cannot parse integer from empty string"},
      {{"12,,12"}, "cannot parse integer from empty string"},
      {{"-1"}, "invalid digit found in string"},
      {{"+"}, "invalid digit found in string"},
      {{"++1"}, "invalid digit found in string"},
      {{"0x10"}, "invalid digit found in string"},
      {{"1 2"}, "invalid digit found in string"},
      {{"18446744073709551615"}, kSourceBodyTooLarge},
      {{"18446744073709551616"}, "number too large to fit in target type"},
      {{"99999999999999999999x"}, "number too large to fit in target type"},
      {{"12\x7F"}, "failed to convert header to a str"},
      {{"12\xC2\xA0"}, "failed to convert header to a str"},
      {{"12\r"}, "failed to convert header to a str"},
      // The first fault decides.
      {{"x", "101"}, "invalid digit found in string"},
      {{"101", "x"}, kSourceBodyTooLarge},
  };
  for (const auto& c : cases) {
    auto checked = http::check_content_lengths(c.values, 100);
    // Names a row by its first value alone, so the rows {"12", "12"} and {"12", "101"} both report
    // as "12".
    std::string name = c.values.empty() ? "" : std::string(c.values.front());
    ASSERT_EQ(checked.has_value(), !c.refusal) << name;
    if (c.refusal) {
      EXPECT_EQ(body_refusal_text(checked.error()), *c.refusal) << name;
    }
  }
  // size() counts bytes; a rewording that changes the length of this text fails here.
  EXPECT_EQ(kSourceBodyTooLarge.size(), 70u);
}

TEST(SourceCappedBody, RealAnswersAreReadUpToTheCapAndNoFurther) {
  struct Case {
    std::string name;
    uint64_t cap;
    std::string answer;
    bool hold_open;  // the body never ends: a refusal must come without reading it
    std::optional<size_t> body;
    std::string_view refusal;
  };
  std::vector<Case> cases;
  for (uint64_t cap : {uint64_t(100), 16 * kMiB, 8 * kMiB}) {
    const std::string n = std::to_string(cap);
    cases.push_back(
        {"exactly " + n + " declared", cap, head(n) + std::string(cap, 'a'), false, cap, ""});
    // With no Content-Length the body ends when the connection closes, so the cap can be kept only
    // by counting bytes as they arrive.
    cases.push_back({"exactly " + n + " streamed", cap,
                     "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(cap, 'a'), false,
                     cap, ""});
    // For a cap of 100 the header declares 101 while a single byte is sent and the connection
    // stays open. A reader that waited for the body would stall, so the refusal has to come from
    // the header.
    cases.push_back({n + " + 1 declared", cap, head(std::to_string(cap + 1)) + "a", true,
                     std::nullopt, kSourceBodyTooLarge});
    // Nothing is declared, so the overrun shows only at the last byte, for instance the 101st of a
    // cap of 100.
    cases.push_back({n + " + 1 streamed", cap,
                     "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(cap + 1, 'a'),
                     false, std::nullopt, kSourceBodyTooLarge});
  }
  cases.push_back({"12, 12", 100, head("12, 12") + std::string(12, 'a'), false, 12, ""});
  // The HTTP client hands this answer over despite the trailing comma; the refusal is the reader's
  // own.
  cases.push_back({"12,", 100, head("12,") + std::string(12, 'a'), true, std::nullopt,
                   "cannot parse integer from empty string"});
  cases.push_back({"byte 0x7F", 100, head("12\x7F") + std::string(12, 'a'), true, std::nullopt,
                   "failed to convert header to a str"});
  cases.push_back({"2^64", 100, head("18446744073709551616") + std::string(12, 'a'), true,
                   std::nullopt, "number too large to fit in target type"});
  cases.push_back({"empty body", 100, head("0"), false, 0, ""});
  // A 204 answer has no body by definition, so it needs neither a length nor a closing connection
  // to read as empty.
  cases.push_back({"no body at all", 100, "HTTP/1.1 204 No Content\r\n\r\n", false, 0, ""});

  const auto client = plain_client();
  for (const auto& c : cases) {
    FakeRelay relay(FakeAnswer{.raw = c.answer, .hold_open = c.hold_open});
    auto response = get(client, relay.base());
    // Having a response here shows that the refusals below come from read_capped_body and not from
    // the request.
    ASSERT_TRUE(response.has_value()) << c.name;
    auto body = read_capped_body(std::move(response).value(), c.cap);
    if (c.body) {
      ASSERT_TRUE(body.has_value()) << c.name << ": " << body.error();
      EXPECT_EQ(body->size(), *c.body) << c.name;
      // Guards the allocation as well as the size: a buffer grown by doubling could reserve well
      // beyond the cap while holding no more than the cap.
      EXPECT_LE(body->capacity(), c.cap) << c.name;
    } else {
      ASSERT_FALSE(body.has_value()) << c.name;
      EXPECT_EQ(body.error(), c.refusal) << c.name;
    }
  }
}

TEST(SourceCappedBody, ANegativeLengthIsRefusedByTheHttpLayerAndABrokenBodyByItsReadFailure) {
  const auto client = plain_client();
  // libcurl itself refuses a negative length before the answer is handed over.
  FakeRelay negative(FakeAnswer{.raw = head("-1") + "a"});
  auto refused = get(client, negative.base());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), http::Error::BadResponse);

  FakeRelay cut(FakeAnswer{.raw = head("50") + "only ten b"});
  // Declares 50 bytes and sends 10. Since 50 is under the cap of 100 the length check passes, and
  // the missing 40 bytes surface only while the body is read.
  auto body = read_capped_body(MUST(get(client, cut.base())), 100);
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error(), http::display(http::Error::Transfer));
}

TEST(SourceClients, ATransportWithoutItsProxyBuildsNoClient) {
  TransportConfig required;
  required.proxy_required = true;
  TransportConfig unusable = TransportConfig::socks5("ftp://127.0.0.1:1", true);
  struct Case {
    const char* name;
    TransportConfig transport;
    std::string_view error;
  } cases[] = {{"required, none given", required, kProxyRequired},
               {"unusable proxy", unusable, kInvalidProxy}};
  // A genuine authority certificate, so a refusal below can be due only to the transport.
  const std::optional<std::string> root = ht::TestCertificate::make({.authority = true}).pem();
  for (const auto& c : cases) {
    // Built with and without an extra root, since neither way may fall back to a direct connection
    // when the proxy is missing or unusable.
    auto registry = source_http_client(c.transport, root);
    auto chain = source_http_client(c.transport, std::nullopt);
    ASSERT_FALSE(registry.has_value()) << c.name;
    ASSERT_FALSE(chain.has_value()) << c.name;
    EXPECT_EQ(registry.error(), c.error) << c.name;
    EXPECT_EQ(chain.error(), c.error) << c.name;
  }
}

// A relay over TLS whose certificate a test authority issued for 127.0.0.1.
struct AuthorityRelay {
  // Must stay declared before the relay: members are initialised in declaration order, and the
  // relay's certificate is signed with this authority.
  ht::TestCertificate authority =
      ht::TestCertificate::make({.common_name = "Test Root", .authority = true});
  FakeRelay relay{
      [](const auto&) { return FakeAnswer{.body = "[]"}; },
      ht::TlsIdentity{ht::TestCertificate::make({.ip_address = "127.0.0.1"}, &authority)}};
};

TEST(SourceClients, TheRootGivenIsTrustedBesideTheSystemRootsAndNoOtherText) {
  AuthorityRelay tls;
  const struct {
    const char* name;
    std::optional<std::string> root;
    bool reached;
  } cases[] = {
      {"the authority's root", tls.authority.pem(), true},
      {"no root", std::nullopt, false},
      {"another root", ht::TestCertificate::make({.authority = true}).pem(), false},
      {"a text that is no certificate", "not a certificate", false},
  };
  for (const auto& c : cases) {
    auto client = source_http_client({}, c.root);
    // A client is built for every row, even from text that is no certificate: such text adds no
    // root, and the connection then fails as it does with none.
    ASSERT_TRUE(client.has_value()) << c.name;
    auto response = get(*client, tls.relay.base());
    EXPECT_EQ(response.has_value(), c.reached) << c.name;
    if (!c.reached) {
      // Checking for the TLS error tells a rejected certificate from a relay that could not be
      // reached.
      EXPECT_EQ(response.error(), http::Error::Tls) << c.name;
    }
  }
}

// A relay over TLS with a self-signed certificate: reachable only through a pin on its key.
struct PinnedRelay {
  // Declared first because both the relay and the pin are initialised from it.
  ht::TestCertificate leaf = ht::TestCertificate::make({.ip_address = "127.0.0.1"});
  FakeRelay relay{[](const auto&) { return FakeAnswer{.body = "[]"}; }, ht::TlsIdentity{leaf}};
  // The hash covers the DER-encoded public key info and not the whole certificate, so a
  // certificate reissued for the same key would still match.
  SpkiPin pin{ht::sha256(leaf.spki_der())};
};

TEST(SourceClients, APinnedBaseIsReachedOnlyOverItsPinnedClient) {
  PinnedRelay pinned;
  FakeRelay plain(FakeAnswer{.body = "[]"});
  const std::string base = pinned.relay.base();
  const auto shared = plain_client();
  // A well-formed pin of an unrelated key, which matches no relay here.
  const SpkiPin other{ht::sha256(ht::TestCertificate::make({}).spki_der())};
  TransportConfig proxy_required;
  proxy_required.proxy_required = true;

  // Entries are matched by the exact text of the base, and the first match decides even when a
  // later one holds the right key. With the slash added no entry matches, so the shared client is
  // used and rejects the self-signed certificate.
  struct Case {
    const char* name;
    std::vector<BasePin> pins;
    std::string base;
    TransportConfig transport;
    std::optional<bool> reached;  // nothing: no client at all
  } cases[] = {
      {"pinned", {{plain.base(), other}, {base, pinned.pin}}, base, {}, true},
      {"the first entry of the base decides", {{base, other}, {base, pinned.pin}}, base, {}, false},
      {"unpinned base: the shared client", {{base, pinned.pin}}, plain.base(), {}, true},
      {"a trailing slash is another base", {{base, pinned.pin}}, base + "/", {}, false},
      {"unbuildable pinned client", {{base, pinned.pin}}, base, proxy_required, std::nullopt},
  };
  for (const auto& c : cases) {
    auto client = source_client(shared, c.pins, c.base, c.transport);
    // The row that requires a proxy must give no client at all; falling back to the shared one
    // would drop the pin.
    ASSERT_EQ(client.has_value(), c.reached.has_value()) << c.name;
    if (!client) continue;
    // For the base ending in a slash the path becomes "//health", which does not matter because
    // the handshake fails before a request is sent.
    auto response = client->send({.url = c.base + "/health"});
    EXPECT_EQ(response.has_value(), *c.reached) << c.name;
    if (!*c.reached) {
      EXPECT_EQ(response.error(), http::Error::Tls) << c.name;
    }
  }
}

}  // namespace
}  // namespace messenger_app::first_contact
