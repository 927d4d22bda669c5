/*
 * Runs pinned relay clients against real TLS servers on the loopback address and checks which
 * server keys they accept. Each test makes fresh certificates, starts a server with one of them,
 * builds a client whose pin names the expected keys and sends one or more health requests. A
 * refused key shows up in two places: the request fails as an unavailable relay, and the client
 * then holds the detailed refusal. Further tests cover a server that cannot prove it holds its key
 * and the reuse of open connections between clients.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "base/encoding.h"
#include "http/testing/certificates.h"
#include "http/testing/handlers.h"
#include "http/testing/loopback_server.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/response_reading.h"

namespace messenger_relay_client {
namespace {

namespace t = http::testing;
using Kind = RelayClientError::Kind;

// The relay's current, announced next and some unrelated key, each with its certificate.
struct Keys {
  t::TestCertificate current = t::TestCertificate::make({});
  t::TestCertificate next = t::TestCertificate::make({});
  t::TestCertificate wrong = t::TestCertificate::make({});
  // Refusals name a key by the hex SHA-256 of its DER public key info, so expected refusals are
  // written in the same form.
  std::string hex(const t::TestCertificate& cert) const {
    return base::to_hex(t::sha256(cert.spki_der()));
  }
  // The current key goes in as its full public key info, the next one only as a hash. Without
  // with_next the pin has no next key at all, which a refusal must show as absent.
  RelayTlsPin pin(bool with_next = true) const {
    return RelayTlsPin::from_descriptor_fields(
        current.spki_der(), with_next ? std::optional(t::sha256(next.spki_der())) : std::nullopt);
  }
};

base::Result<void, RelayClientError> health(const RelayClient& client) {
  auto response = TRY(client.send(RelayRequest::get("/health")));
  // The status is checked before the body is read, because the response is moved away in the next
  // step.
  TRY(check_status(response));
  TRY(read_capped_body(std::move(response), client.max_body_bytes()));
  return base::ok();
}

// Needed for the forger, which is started without a certificate but has to be addressed over
// https, as it passes on another server's TLS.
std::string https_base(uint16_t port) { return "https://127.0.0.1:" + std::to_string(port); }

TEST(Pinning, EachVerdictAgainstARealServer) {
  Keys keys;
  // OpenSSL reads it, the pin check does not: the key would match if it could be found.
  auto unreadable = keys.current.with_non_minimal_length();
  // max_tls_version is set only where a case is about an older TLS version. A refusal lists the
  // pinned key, the next key and the presented key. The certificate with the next key is accepted
  // or refused depending only on with_next, and the unreadable one leaves the presented key empty.
  struct Case {
    const char* name;
    const t::TestCertificate* presented;
    int max_tls_version;
    bool with_next;
    bool accepted;
    std::optional<RelayTlsPinRefused> refusal;
  } cases[] = {
      {"current key", &keys.current, 0, true, true, std::nullopt},
      {"current key over TLS 1.2", &keys.current, TLS1_2_VERSION, true, true, std::nullopt},
      {"next key", &keys.next, 0, true, true, std::nullopt},
      {"next key, none announced", &keys.next, 0, false, false,
       PinRefusedMismatch{keys.hex(keys.current), std::nullopt, keys.hex(keys.next)}},
      {"unreadable certificate", &unreadable, 0, true, false,
       PinRefusedMismatch{keys.hex(keys.current), keys.hex(keys.next), std::nullopt}},
      {"wrong key", &keys.wrong, 0, true, false,
       PinRefusedMismatch{keys.hex(keys.current), keys.hex(keys.next), keys.hex(keys.wrong)}},
  };
  // A new server and client for each case, so no open connection or earlier refusal carries over.
  for (const auto& c : cases) {
    t::LoopbackServer server(t::respond_with(t::http_response(200, "ok")),
                             {.certificate = *c.presented, .max_version = c.max_tls_version});
    auto client =
        MUST(RelayClient::with_transport_pinned(server.base(), {}, keys.pin(c.with_next)));
    auto result = health(client);
    EXPECT_EQ(result.has_value(), c.accepted) << c.name;
    if (!c.accepted) {
      // The error alone looks like a relay that is down. Only the refusal checked below tells that
      // the pin was the cause.
      EXPECT_EQ(result.error(), RelayClientError(Kind::RelayUnavailable)) << c.name;
    }
    // Checked for accepted keys too, where no refusal may be left behind.
    EXPECT_EQ(client.tls_pin_refusal(), c.refusal) << c.name;
  }
}

TEST(Pinning, MismatchTextShowsAMissingNextKey) {
  Keys keys;
  t::LoopbackServer server(t::respond_with(t::http_response(200, "")), {.certificate = keys.wrong});
  // The pin has no next key, and the text must show a dash in its place instead of leaving a gap.
  auto client = MUST(RelayClient::with_transport_pinned(server.base(), {}, keys.pin(false)));
  EXPECT_FALSE(health(client).has_value());
  auto refusal = client.tls_pin_refusal();
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(display(*refusal), "relay TLS key is not pinned: pinned " + keys.hex(keys.current) +
                                   " (next -), presented " + keys.hex(keys.wrong));
}

TEST(Pinning, PinnedCertificateWithoutItsKeyIsNotProven) {
  Keys keys;
  // TLS 1.2 sends the server's key-exchange signature in clear, so the relay in between can
  // spoil it: the certificate matches, but the server no longer proves it holds the key.
  t::LoopbackServer server(t::respond_with(t::http_response(200, "")),
                           {.certificate = keys.current, .max_version = TLS1_2_VERSION});
  t::LoopbackServer forger(t::forge_server_signature(server.port()));
  // The client dials the forger, which connects on to the real server. The pin matches the
  // certificate that comes through, so the key comparison cannot be what stops this connection.
  auto client = MUST(RelayClient::with_transport_pinned(https_base(forger.port()), {}, keys.pin()));
  auto result = health(client);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), RelayClientError(Kind::RelayUnavailable));
  // This is a refusal of another kind than a mismatch, and it names just the one key that was
  // presented without proof.
  EXPECT_EQ(client.tls_pin_refusal(),
            RelayTlsPinRefused(PinRefusedUnproven{keys.hex(keys.current)}));
}

TEST(Pinning, ClientsWithDifferentPinsShareNoConnection) {
  Keys keys;
  // Keeps each connection open for further requests a little while.
  t::LoopbackServer server(
      [](t::Connection& connection) {
        // 300 * 1000 microseconds, or 0.3 seconds. When no further request comes in that time the
        // read gives up, the loop sees an empty request and the handler ends. Without the limit it
        // would wait for as long as a client kept the connection open.
        timeval idle{0, 300 * 1000};
        ::setsockopt(connection.fd(), SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
        while (!connection.read_request().empty())
          connection.write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
      },
      {.certificate = keys.current});
  auto good = MUST(RelayClient::with_transport_pinned(server.base(), {}, keys.pin()));
  ASSERT_TRUE(health(good).has_value());
  ASSERT_TRUE(health(good).has_value());
  // Two requests over one handshake show that this client does reuse its connection. Without that,
  // the check below would prove nothing about sharing.
  EXPECT_EQ(server.handshakes(), 1);
  // While the pinned connection is still open, a client with another pin makes its own.
  RelayTlsPin other = RelayTlsPin::from_descriptor_fields(keys.wrong.spki_der(), std::nullopt);
  auto bad = MUST(RelayClient::with_transport_pinned(server.base(), {}, other));
  // The server still has the key that the first client accepts, so this request could succeed only
  // by travelling over that client's open connection.
  EXPECT_FALSE(health(bad).has_value());
  ASSERT_TRUE(bad.tls_pin_refusal().has_value());
  EXPECT_TRUE(std::holds_alternative<PinRefusedMismatch>(*bad.tls_pin_refusal()));
}

}  // namespace
}  // namespace messenger_relay_client
