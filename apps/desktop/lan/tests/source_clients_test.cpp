// The registry, chain and per-base clients against loopback relays over plain HTTP and TLS
// (a test authority, a self-signed pinned key), and the capped body reader over real answers
// with every Content-Length form the reader meets.
#include "app_lib/lan/source_clients.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "app_lib/outbound_http/client_builder.h"
#include "http/testing/certificates.h"
#include "lan_test_support.h"
#include "messenger_app/face/core_session.h"
#include "messenger_relay_client/testing/fake_relay.h"

namespace app_lib::lan {
namespace {

using namespace std::chrono_literals;
using messenger_relay_client::testing::FakeAnswer;
using messenger_relay_client::testing::FakeRelay;
using testing::shipped;
using testing::write_text;
namespace ht = http::testing;
namespace fs = std::filesystem;

// Drives clients under test against relays on loopback, so verdicts come from real round trips;
// only the length table and the transport refusals need no relay. Most tests are tables: a row
// sets up an answer, CA files, pins or a transport, and the loop compares the outcome with the
// row's expected size, error text or error value. Certificates are generated at run time, so a TLS
// row can tell a missing trust from any other failure by http::Error::Tls. The directories behind
// shipped() outlive a single row, so whoever writes a CA there has to clear it again.
constexpr uint64_t kMiB = 1024 * 1024;

// Carries no extra root and no pin, which is enough for plain HTTP relays and makes it a useful
// shared client in the pin test: it cannot reach a self-signed relay.
http::Client plain_client() { return MUST(http::Client::create({.request_timeout = 5s})); }

// The path is arbitrary, since the relays here give the same answer whatever is asked. A value
// means only that an answer arrived, whatever its status: the 204 row counts as a success too.
base::Result<http::Response, http::Error> get(const http::Client& client, const std::string& base) {
  return client.send({.url = base + "/v1/roster/descriptors"});
}

// Each part between '|' becomes a header line of its own, so "12|101" would send two
// Content-Length lines, while "12, 101" stays one line holding a list. The body ends when the
// connection closes, which lets an answer carry a length that disagrees with its bytes.
std::string head(std::string_view lengths) {
  std::string out = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
  std::istringstream lines{std::string(lengths)};
  for (std::string line; std::getline(lines, line, '|');) out += "Content-Length: " + line + "\r\n";
  return out + "\r\n";
}

// Calls the length check directly with a cap of 100, one string per header line. A line may hold a
// comma list whose items are trimmed of spaces and tabs, and the items are judged from left to
// right: in "12, 101" the 12 fits and the 101 is over the cap. 2^64 - 1 still parses and so is too
// large for the cap, whereas 2^64 already fails to parse.
TEST(LanCappedBody, EveryContentLengthIsReadBeforeTheBody) {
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
    // Rows with several values are named by their first one only; the guard keeps front() off an
    // empty vector, where it would be undefined.
    std::string name = c.values.empty() ? "" : std::string(c.values.front());
    // This has to abort on a mismatch, because error() below may be read only when the check
    // refused.
    ASSERT_EQ(checked.has_value(), !c.refusal) << name;
    if (c.refusal) {
      EXPECT_EQ(body_refusal_text(checked.error()), *c.refusal) << name;
    }
  }
  // The rows compare the message with the constant itself and would not notice a change in its
  // text; the fixed length catches one that alters its size.
  EXPECT_EQ(kSourceBodyTooLarge.size(), 70u);
}

TEST(LanCappedBody, RealAnswersAreReadUpToTheCapAndNoFurther) {
  struct Case {
    std::string name;
    uint64_t cap;
    std::string answer;
    bool hold_open;  // the body never ends: a refusal must come without reading it
    // The expected body size; nothing means that the reader must refuse with the text in refusal.
    std::optional<size_t> body;
    std::string_view refusal;
  };
  std::vector<Case> cases;
  // The cast gives all three caps one type, without which the braced list would not deduce.
  for (uint64_t cap : {uint64_t(100), 16 * kMiB, 8 * kMiB}) {
    const std::string n = std::to_string(cap);
    // The cap is inclusive: 100 declared and 100 sent is accepted.
    cases.push_back({"exactly " + n + " declared", cap, head(n) + std::string(cap, 'a'), false,
                     cap, ""});
    // Without a length header the reader can only count bytes until the connection closes.
    cases.push_back({"exactly " + n + " streamed", cap,
                     "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(cap, 'a'), false,
                     cap, ""});
    // Declares 101 for a cap of 100 but sends a single byte and stays open, so the refusal can
    // come only from the header.
    cases.push_back({n + " + 1 declared", cap, head(std::to_string(cap + 1)) + "a", true,
                     std::nullopt, kSourceBodyTooLarge});
    // Nothing is declared here, so it is the byte after the cap that has to trigger the refusal.
    cases.push_back({n + " + 1 streamed", cap,
                     "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(cap + 1, 'a'),
                     false, std::nullopt, kSourceBodyTooLarge});
  }
  cases.push_back({"12, 12", 100, head("12, 12") + std::string(12, 'a'), false, 12, ""});
  // Twelve bytes do follow, so a lenient reading of "12," as 12 would succeed; only strict parsing
  // refuses it.
  cases.push_back({"12,", 100, head("12,") + std::string(12, 'a'), true, std::nullopt,
                   "cannot parse integer from empty string"});
  cases.push_back({"byte 0x7F", 100, head("12\x7F") + std::string(12, 'a'), true, std::nullopt,
                   "failed to convert header to a str"});
  cases.push_back({"2^64", 100, head("18446744073709551616") + std::string(12, 'a'), true,
                   std::nullopt, "number too large to fit in target type"});
  cases.push_back({"empty body", 100, head("0"), false, 0, ""});
  // Neither a length nor a body: the result is an empty body and not an error.
  cases.push_back({"no body at all", 100, "HTTP/1.1 204 No Content\r\n\r\n", false, 0, ""});

  const auto client = plain_client();
  for (const auto& c : cases) {
    FakeRelay relay(FakeAnswer{.raw = c.answer, .hold_open = c.hold_open});
    auto response = get(client, relay.base());
    // The malformed lengths have to get through the HTTP layer, or the refusal below would not be
    // the reader's own.
    ASSERT_TRUE(response.has_value()) << c.name;
    auto body = read_capped_body(std::move(response).value(), c.cap);
    if (c.body) {
      ASSERT_TRUE(body.has_value()) << c.name << ": " << body.error();
      EXPECT_EQ(body->size(), *c.body) << c.name;
      // Size alone would miss a buffer that grew past the cap, such as one doubled from 64 to 128
      // for a body of 100 bytes.
      EXPECT_LE(body->capacity(), c.cap) << c.name;
    } else {
      ASSERT_FALSE(body.has_value()) << c.name;
      EXPECT_EQ(body.error(), c.refusal) << c.name;
    }
  }
}

TEST(LanCappedBody, ANegativeLengthIsRefusedByTheHttpLayerAndABrokenBodyByItsReadFailure) {
  const auto client = plain_client();
  // libcurl itself refuses a negative length before the answer is handed over.
  FakeRelay negative(FakeAnswer{.raw = head("-1") + "a"});
  // The length table gives -1 a parse error, but over a real connection the request itself fails,
  // so the capped reader never sees this answer.
  auto refused = get(client, negative.base());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), http::Error::BadResponse);

  // The declared 50 is under the cap of 100 and passes the length check; the connection then ends
  // after 10 bytes, so the failure arises while reading and carries the transfer error's text.
  FakeRelay cut(FakeAnswer{.raw = head("50") + "only ten b"});
  auto body = read_capped_body(MUST(get(client, cut.base())), 100);
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error(), http::display(http::Error::Transfer));
}

// A relay over TLS whose certificate the test authority issued for 127.0.0.1.
struct AuthorityRelay {
  // Must stay ahead of relay: members are initialized in declaration order, and the relay's
  // certificate is signed with this authority.
  ht::TestCertificate authority =
      ht::TestCertificate::make({.common_name = "Test Root", .authority = true});
  FakeRelay relay{[](const auto&) { return FakeAnswer{.body = "[]"}; },
                  ht::TlsIdentity{ht::TestCertificate::make({.ip_address = "127.0.0.1"},
                                                             &authority)}};
};

// Capturing runs from construction until take(), which ends it, so take() is called once per
// object. Googletest allows one stderr capture at a time, so two of these must not overlap.
struct StderrLines {
  StderrLines() { ::testing::internal::CaptureStderr(); }
  std::vector<std::string> take() {
    std::vector<std::string> lines;
    std::istringstream text(::testing::internal::GetCapturedStderr());
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }
};

// The configured CA is tried first, and the shipped one steps in only when the configured path is
// blank or yields no certificate. The row with another valid root shows that the two are not
// merged: the shipped CA would have reached the relay, yet the request fails.
TEST(LanSourceClients, TheRegistryClientTrustsTheConfiguredThenTheShippedCa) {
  const auto& dirs = shipped();
  AuthorityRelay tls;
  messenger_app::testing::TempDir own;
  const fs::path own_ca = own.path() / "own.pem";
  const fs::path other_ca = own.path() / "other.pem";
  const fs::path not_pem = own.path() / "not.pem";
  // Never written, so this path stands for a configured file that does not exist.
  const fs::path missing = own.path() / "gone.pem";
  write_text(own_ca, tls.authority.pem());
  write_text(other_ca,
             ht::TestCertificate::make({.common_name = "Other Root", .authority = true}).pem());
  write_text(not_pem, "not a certificate");
  const fs::path shipped_ca = dirs.first / "ca.crt";

  struct Case {
    const char* name;
    std::string ca_path;
    bool shipped;  // the shipped directories hold the authority's "ca.crt"
    bool reached;
    std::vector<std::string> lines;
  } cases[] = {
      {"configured PEM", "  " + own_ca.string() + "\n", false, true, {}},
      {"configured PEM wins over the shipped file", other_ca.string(), true, false, {}},
      {"configured non-PEM, shipped file",
       not_pem.string(),
       true,
       true,
       {"[lan] configured CA missing/unreadable (" + not_pem.string() + ") → using bundled CA (" +
        shipped_ca.string() + ")"}},
      {"configured missing, no shipped file",
       missing.string(),
       false,
       false,
       {"[lan] configured CA missing/unreadable (" + missing.string() +
        ") and no bundled CA found → TLS will fail closed (no cleartext)"}},
      {"blank, shipped file", " ", true, true, {}},
      {"blank, no shipped file", "", false, false, {}},
  };
  for (const auto& c : cases) {
    // Removes the ca.crt of the row before, which would otherwise make the rows without a shipped
    // file succeed.
    dirs.clear();
    if (c.shipped) write_text(shipped_ca, tls.authority.pem());
    // Has to start before the client is built, since the fallback message is printed during that
    // call.
    StderrLines err;
    auto client = registry_http_client({.ca_path = c.ca_path}, TransportConfig::direct());
    EXPECT_EQ(err.take(), c.lines) << c.name;
    // A client is built even when no CA was found; the failure shows only at the handshake.
    ASSERT_TRUE(client.has_value()) << c.name;
    auto response = get(*client, tls.relay.base());
    EXPECT_EQ(response.has_value(), c.reached) << c.name;
    if (!c.reached) {
      EXPECT_EQ(response.error(), http::Error::Tls) << c.name;
    }
  }

  // The chain client adds no root, shipped file or not.
  write_text(shipped_ca, tls.authority.pem());
  // The authority's file is in place at this point, so a chain client that read it would get
  // through.
  auto chain = MUST(chain_http_client(TransportConfig::direct()));
  auto response = get(chain, tls.relay.base());
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error(), http::Error::Tls);
  dirs.clear();
}

// Both factories must refuse while building, with the same error, rather than hand out a client
// that would connect directly.
TEST(LanSourceClients, ATransportWithoutItsProxyBuildsNoClient) {
  TransportConfig required;
  required.proxy_required = true;
  TransportConfig unusable = TransportConfig::socks5("ftp://127.0.0.1:1", true);
  struct Case {
    const char* name;
    TransportConfig transport;
    std::string_view error;
  } cases[] = {{"required, none given", required, outbound_http::kProxyRequired},
               {"unusable proxy", unusable, outbound_http::kInvalidProxy}};
  for (const auto& c : cases) {
    auto registry = registry_http_client({}, c.transport);
    auto chain = chain_http_client(c.transport);
    ASSERT_FALSE(registry.has_value()) << c.name;
    ASSERT_FALSE(chain.has_value()) << c.name;
    EXPECT_EQ(registry.error(), c.error) << c.name;
    EXPECT_EQ(chain.error(), c.error) << c.name;
  }
}

// A relay over TLS with a self-signed certificate: reachable only through a pin on its key.
struct PinnedRelay {
  ht::TestCertificate leaf = ht::TestCertificate::make({.ip_address = "127.0.0.1"});
  FakeRelay relay{[](const auto&) { return FakeAnswer{.body = "[]"}; }, ht::TlsIdentity{leaf}};
  // The pin is the SHA-256 of the public key info in DER form, so it depends on the key and not on
  // who issued the certificate.
  SpkiPin pin{ht::sha256(leaf.spki_der())};
};

// Bases are matched as exact strings and the first match wins. With a trailing slash the pin is
// not found, the shared client is used, and the self-signed certificate fails there. A pinned
// client that cannot be built gives no client at all instead of falling back to the shared one.
TEST(LanSourceClients, APinnedBaseIsReachedOnlyOverItsPinnedClient) {
  PinnedRelay pinned;
  FakeRelay plain(FakeAnswer{.body = "[]"});
  const std::string base = pinned.relay.base();
  const auto shared = plain_client();
  // The key of an unrelated, freshly made certificate, so this pin cannot match the relay.
  const SpkiPin other{ht::sha256(ht::TestCertificate::make({}).spki_der())};
  TransportConfig proxy_required;
  proxy_required.proxy_required = true;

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
    auto client = source_client(messenger_app::face::core_session().first_contact(), shared, c.pins,
                                c.base, c.transport);
    ASSERT_EQ(client.has_value(), c.reached.has_value()) << c.name;
    if (!client) continue;
    auto response = client->send({.url = c.base + "/health"});
    EXPECT_EQ(response.has_value(), *c.reached) << c.name;
    if (!*c.reached) {
      EXPECT_EQ(response.error(), http::Error::Tls) << c.name;
    }
  }
}

}  // namespace
}  // namespace app_lib::lan
