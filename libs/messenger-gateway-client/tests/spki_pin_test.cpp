/*
 * Checks pinning of a TLS server by the SHA-256 of its public key info: the pin's text form, the
 * DER walk that finds the key in a certificate, and the verifier inside real handshakes. fetch
 * builds a pinned client for one request, and the PinRefusals log passed to it tells the test
 * afterwards why a handshake was refused. Keys supplies the certificates that the loopback servers
 * present.
 */
#include "messenger_gateway_client/spki_pin.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "http/client.h"
#include "http/testing/certificates.h"
#include "http/testing/handlers.h"
#include "http/testing/loopback_server.h"

namespace messenger_gateway_client::spki_pin {
namespace {

namespace t = http::testing;

// Input may carry surrounding blanks and upper-case digits, while to_hex gives 64 lower-case
// digits. Among the refused inputs are 63 digits, 65 digits, and 64 characters of which one is not
// hex.
TEST(SpkiPin, TextForms) {
  std::string hex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  std::string upper = " \t00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF\n";
  auto pin = SpkiPin::from_hex(upper);
  ASSERT_TRUE(pin.has_value());
  EXPECT_EQ(pin->to_hex(), hex);
  EXPECT_EQ(debug(*pin), "SpkiPin(" + hex + ")");
  EXPECT_EQ(SpkiPin::from_hex(hex.substr(1)), std::nullopt);
  EXPECT_EQ(SpkiPin::from_hex(hex + "0"), std::nullopt);
  EXPECT_EQ(SpkiPin::from_hex("x" + hex.substr(1)), std::nullopt);
  EXPECT_EQ(SpkiPin::from_hex(""), std::nullopt);
}

// A version 1 certificate leaves out the optional version field at the front, so the key info sits
// one element earlier than in version 3, and the walk must find it in both.
TEST(SpkiPin, CertificateWalk) {
  auto v3 = t::TestCertificate::make({});
  auto v1 = t::TestCertificate::make({.version1 = true});
  for (const auto* cert : {&v3, &v1}) {
    auto digest = spki_sha256_of_certificate(cert->der());
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(*digest, t::sha256(cert->spki_der()));  // OpenSSL's digest of its own encoding
  }
  base::Bytes appended = v3.der();
  appended.push_back(0);
  EXPECT_EQ(display(spki_sha256_of_certificate(appended).error()),
            "trailing bytes after the certificate");
  EXPECT_EQ(display(spki_sha256_of_certificate(v3.with_non_minimal_length().der()).error()),
            "non-minimal DER length");

  // The length form is judged before the content. 81 05 is refused because 5 fits the one-byte
  // form, and 82 00 90 because of its leading zero byte, although its content is absent as well.
  // 80 is the indefinite form, which DER does not allow, and 85 announces five length bytes. In
  // the last row a length of 3 meets a single byte.
  struct Case {
    base::Bytes in;
    std::string error;
  } cases[] = {
      {{}, "unexpected DER tag"},
      {{0x02, 0x00}, "unexpected DER tag"},
      {{0x30}, "truncated DER length"},
      {{0x30, 0x81, 0x05, 1, 2, 3, 4, 5}, "non-minimal DER length"},
      {{0x30, 0x82, 0x00, 0x90}, "non-minimal DER length"},
      {{0x30, 0x80, 0x00, 0x00}, "unsupported DER length form"},
      {{0x30, 0x85, 1, 0, 0, 0, 0}, "unsupported DER length form"},
      {{0x30, 0x83, 0x01}, "truncated DER length"},
      {{0x30, 0x03, 0x00}, "DER value runs past the buffer"},
  };
  for (const auto& c : cases) {
    auto tlv = read_tlv(c.in);
    ASSERT_FALSE(tlv.has_value()) << c.error;
    EXPECT_EQ(display(tlv.error()), c.error);
  }
  // A length of 1 takes only AA as content. The 05 behind it is no error for read_tlv and comes
  // back as rest, whereas a whole certificate must end without extra bytes.
  base::Bytes two = {0x30, 0x01, 0xAA, 0x05};
  auto tlv = read_tlv(two);
  ASSERT_TRUE(tlv.has_value());
  EXPECT_EQ(base::Bytes(tlv->whole.begin(), tlv->whole.end()), (base::Bytes{0x30, 0x01, 0xAA}));
  EXPECT_EQ(base::Bytes(tlv->content.begin(), tlv->content.end()), (base::Bytes{0xAA}));
  EXPECT_EQ(base::Bytes(tlv->rest.begin(), tlv->rest.end()), (base::Bytes{0x05}));
}

// One pinned client per case against a real TLS server on loopback.
struct Keys {
  // All three come from the same options, and the cases below count on each call to make giving a
  // different key.
  t::TestCertificate current = t::TestCertificate::make({});
  t::TestCertificate next = t::TestCertificate::make({});
  t::TestCertificate wrong = t::TestCertificate::make({});
  // The pin covers the public key info alone, so another certificate for the same key has the same
  // pin.
  static SpkiPin pin_of(const t::TestCertificate& cert) {
    return SpkiPin(t::sha256(cert.spki_der()));
  }
};

// False covers a failed TLS setup, client creation or request alike, so it does not prove a pin
// refusal by itself; the tests also read `refusals`. An HTTP response with any status counts as
// true.
bool fetch(const std::string& url, const SpkiPin& pin, std::optional<SpkiPin> next,
           const std::shared_ptr<PinRefusals>& refusals) {
  auto tls = pinned_tls_config(pin, next, refusals);
  if (!tls) return false;
  http::ClientOptions options;
  options.connect_timeout = std::chrono::milliseconds(2000);
  options.request_timeout = std::chrono::milliseconds(3000);
  options.tls = std::move(tls).value();
  auto client = http::Client::create(std::move(options));
  if (!client) return false;
  auto response = client->send(http::Request{.url = url + "/server/info"});
  return response.has_value();
}

TEST(SpkiPinVerifier, AgainstALoopbackTlsServer) {
  Keys keys;
  auto unreadable = keys.current.with_non_minimal_length();
  struct Case {
    const char* name;
    const t::TestCertificate* presented;
    int max_version;
    bool announce_next;
    bool accepted;
    std::optional<PinRefusal> refusal;
  } cases[] = {
      {"current key", &keys.current, 0, true, true, {}},
      {"current key over TLS 1.2", &keys.current, TLS1_2_VERSION, false, true, {}},
      {"next key", &keys.next, 0, true, true, {}},
      {"next key, none announced", &keys.next, 0, false, false,
       KeyNotPinned{t::sha256(keys.next.spki_der())}},
      {"another key", &keys.wrong, 0, true, false, KeyNotPinned{t::sha256(keys.wrong.spki_der())}},
      {"non-minimal length", &unreadable, 0, true, false, NoReadableCertificate{}},
  };
  for (const auto& c : cases) {
    t::LoopbackServer server(t::respond_with(t::http_response(200, "{}")),
                             {.certificate = *c.presented, .max_version = c.max_version});
    // A new log per case keeps the count at 0 or 1 and ties last() to this handshake.
    auto refusals = std::make_shared<PinRefusals>();
    std::optional<SpkiPin> next;
    if (c.announce_next) next = Keys::pin_of(keys.next);
    EXPECT_EQ(fetch(server.base(), Keys::pin_of(keys.current), next, refusals), c.accepted)
        << c.name;
    EXPECT_EQ(refusals->count(), c.refusal ? 1u : 0u) << c.name;
    EXPECT_EQ(refusals->last(), c.refusal) << c.name;
  }
}

// The relay passes on the certificate with the pinned key but spoils the server's signature, so
// the pin matches and the handshake must still fail, logged as KeyUnproven.
TEST(SpkiPinVerifier, ForgedHandshakeSignatureIsKeyUnproven) {
  Keys keys;
  // TLS 1.2 carries the key-exchange signature in clear, so a relay in between can spoil it.
  t::LoopbackServer server(t::respond_with(t::http_response(200, "{}")),
                           {.certificate = keys.current, .max_version = TLS1_2_VERSION});
  t::LoopbackServer forger(t::forge_server_signature(server.port()));
  auto refusals = std::make_shared<PinRefusals>();
  std::string forged_base = "https://127.0.0.1:" + std::to_string(forger.port());
  EXPECT_FALSE(fetch(forged_base, Keys::pin_of(keys.current), std::nullopt, refusals));
  EXPECT_EQ(refusals->count(), 1u);
  EXPECT_EQ(refusals->last(), PinRefusal(KeyUnproven{}));
}

// One log serves both fetches. The accepted handshake neither clears the earlier refusal nor adds
// to the count, so last() can be older than a working connection.
TEST(SpkiPinVerifier, ALaterGoodHandshakeLeavesTheLogAlone) {
  Keys keys;
  auto refusals = std::make_shared<PinRefusals>();
  SpkiPin pin = Keys::pin_of(keys.current);
  t::LoopbackServer wrong(t::respond_with(t::http_response(200, "{}")),
                          {.certificate = keys.wrong});
  EXPECT_FALSE(fetch(wrong.base(), pin, std::nullopt, refusals));
  EXPECT_EQ(refusals->count(), 1u);
  auto mismatch = PinRefusal(KeyNotPinned{t::sha256(keys.wrong.spki_der())});
  EXPECT_EQ(refusals->last(), mismatch);
  EXPECT_EQ(presented_hex(mismatch), base::to_hex(t::sha256(keys.wrong.spki_der())));
  EXPECT_EQ(presented_hex(PinRefusal(NoReadableCertificate{})), std::nullopt);

  t::LoopbackServer good(t::respond_with(t::http_response(200, "{}")),
                         {.certificate = keys.current});
  EXPECT_TRUE(fetch(good.base(), pin, std::nullopt, refusals));
  EXPECT_EQ(refusals->count(), 1u);
  EXPECT_EQ(refusals->last(), mismatch);

  // Built on the same log, so its debug text shows the count and refusal left by the first fetch.
  SpkiPinVerifier verifier(pin, std::nullopt, refusals);
  EXPECT_EQ(debug(verifier), "SpkiPinVerifier { pin: " + debug(pin) +
                                 ", next: None, provider: \"openssl-default\", refusals: "
                                 "PinRefusals { count: 1, last: Some(KeyNotPinned(" +
                                 base::to_hex(t::sha256(keys.wrong.spki_der())) + ")) } }");
}

}  // namespace
}  // namespace messenger_gateway_client::spki_pin
