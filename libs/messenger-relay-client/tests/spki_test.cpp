/*
 * Checks the hash of a certificate's public key info, the pin made from such hashes, and the
 * verifier that compares the two, using certificates made on the spot. The hash function gives
 * either a digest or a DerError naming the first broken rule. The verifier accepts a certificate
 * that matches the current or the next hash and notes the outcome in a shared PinVerdicts. That
 * record reflects the latest check, so the order of verifier calls in the last test decides what
 * each expectation sees.
 */
#include "messenger_relay_client/spki.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "http/testing/certificates.h"
#include "messenger_relay_client/spki_verifier.h"
#include "messenger_relay_client/tls_pin.h"

namespace messenger_relay_client {
namespace {

using http::testing::CertificateSpec;
using http::testing::sha256;
using http::testing::TestCertificate;

TEST(SpkiHash, IsTheHashOfTheCertificatesPublicKeyInfo) {
  // A version 1 certificate leaves out the optional version field, so the public key info comes
  // one element earlier. Both layouts must lead to the same field.
  for (bool version1 : {false, true}) {
    auto cert = TestCertificate::make({.version1 = version1});
    auto hash = spki_sha256_of_certificate(cert.der());
    ASSERT_TRUE(hash.has_value()) << version1;
    EXPECT_EQ(*hash, sha256(cert.spki_der())) << version1;
  }
}

TEST(SpkiHash, RefusesWhatIsNotStrictDer) {
  auto der = TestCertificate::make({}).der();
  // Changes a copy, so der stays intact for other rows.
  auto with = [&](auto change) {
    base::Bytes copy = der;
    change(copy);
    return copy;
  };
  // DER allows one encoding per length. A length of 5 fits the short form, so 0x81 0x05 is
  // refused, and 0x82 0x00 0x90 has a needless leading zero. Running out of elements counts as
  // UnexpectedTag: in the last row 0x0B announces 11 bytes, a 3-byte integer and four empty
  // sequences of 2, and nothing is left where the key info should start.
  struct Case {
    const char* name;
    base::Bytes input;
    DerError error;
  } cases[] = {
      {"empty", {}, DerError::UnexpectedTag},
      {"not a sequence", {0x31, 0x00}, DerError::UnexpectedTag},
      {"tag only", {0x30}, DerError::TruncatedLength},
      {"0x81 0x05", {0x30, 0x81, 0x05, 1, 2, 3, 4, 5}, DerError::NonMinimalLength},
      {"0x82 0x00 0x90", {0x30, 0x82, 0x00, 0x90}, DerError::NonMinimalLength},
      {"indefinite 0x80", {0x30, 0x80, 0x00, 0x00}, DerError::UnsupportedLengthForm},
      {"0x85 and five bytes", {0x30, 0x85, 0, 0, 0, 0, 1}, DerError::UnsupportedLengthForm},
      {"length bytes cut", {0x30, 0x82, 0x01}, DerError::TruncatedLength},
      {"value cut", {0x30, 0x05, 0x30, 0x00}, DerError::ValueRunsPast},
      {"trailing bytes", with([](base::Bytes& b) { b.push_back(0); }), DerError::TrailingBytes},
      {"empty tbsCertificate", {0x30, 0x02, 0x30, 0x00}, DerError::UnexpectedTag},
      {"version then nothing",
       {0x30, 0x07, 0x30, 0x05, 0xA0, 0x03, 0x02, 0x01, 0x02},
       DerError::UnexpectedTag},
      {"subject then nothing",
       {0x30, 0x0D, 0x30, 0x0B, 0x02, 0x01, 0x01, 0x30, 0x00, 0x30, 0x00, 0x30, 0x00, 0x30, 0x00},
       DerError::UnexpectedTag},
  };
  for (const auto& c : cases) {
    auto result = spki_sha256_of_certificate(c.input);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name << ": " << display(result.error());
  }
  EXPECT_EQ(display(DerError::TrailingBytes), "trailing bytes after the certificate");
  EXPECT_EQ(display(DerError::NonMinimalLength), "non-minimal DER length");
}

TEST(TlsPin, FromDescriptorFields) {
  auto cert = TestCertificate::make({});
  Sha256 next{};
  next.fill(0xAB);
  // The first argument is the raw key info and gets hashed, while next is already a hash and
  // passes through unchanged.
  auto pin = RelayTlsPin::from_descriptor_fields(cert.spki_der(), next);
  EXPECT_EQ(pin.current, sha256(cert.spki_der()));
  EXPECT_EQ(pin.next, next);
  // An empty key info must leave current unset. Hashing zero bytes would give a digest that looks
  // like a real pin.
  auto empty = RelayTlsPin::from_descriptor_fields({}, next);
  EXPECT_FALSE(empty.current.has_value());
  EXPECT_EQ(empty.next, next);
}

TEST(TlsPin, DiagnosticTexts) {
  Sha256 a{}, b{};
  a.fill(0x01);
  b.fill(0xFE);
  std::string ha = base::to_hex(a), hb = base::to_hex(b);
  EXPECT_EQ(display(RelayTlsPin{a, b}), "RelayTlsPin(current=" + ha + ", next=" + hb + ")");
  EXPECT_EQ(display(RelayTlsPin{a, std::nullopt}), "RelayTlsPin(current=" + ha + ", next=-)");

  // Mismatch takes the pinned, next and presented hashes in that order. A missing next prints as
  // "-", while a missing presented hash changes the wording, since the certificate could not be
  // read.
  struct Case {
    RelayTlsPinRefused refused;
    std::string text;
  } cases[] = {
      {PinRefusedNoPin{},
       "relay declared no TLS SPKI (empty tls_spki): refused, never connected unpinned"},
      {PinRefusedNotHttps{}, "a TLS SPKI pin needs an https:// relay base"},
      {PinRefusedMismatch{ha, hb, ha},
       "relay TLS key is not pinned: pinned " + ha + " (next " + hb + "), presented " + ha},
      {PinRefusedMismatch{ha, std::nullopt, std::nullopt},
       "relay TLS key is not pinned: pinned " + ha +
           " (next -), presented no readable certificate"},
      {PinRefusedUnproven{ha},
       "relay showed a pinned TLS certificate but did not prove it holds the key"},
  };
  for (const auto& c : cases) EXPECT_EQ(display(c.refused), c.text);
}

TEST(SpkiVerifier, RecordsTheOutcomeOfEachCheck) {
  auto current = TestCertificate::make({});
  auto next = TestCertificate::make({});
  auto other = TestCertificate::make({});
  RelayTlsPin pin{sha256(current.spki_der()), sha256(next.spki_der())};
  // Shared with the verifier, so the test can read what a check left behind.
  auto verdicts = std::make_shared<PinVerdicts>();
  RelaySpkiVerifier verifier(pin, verdicts);
  // With no check made yet there is nothing to refuse, which is a different state from a failed
  // check.
  EXPECT_EQ(verdicts->refusal(pin), std::nullopt);
  EXPECT_EQ(display(*verdicts), "PinVerdicts(None)");

  EXPECT_FALSE(verifier.verify_server_cert(other.der()));
  EXPECT_EQ(verdicts->latest(), PinVerdict(KeyMismatch{sha256(other.spki_der())}));
  EXPECT_EQ(verdicts->refusal(pin), RelayTlsPinRefused(PinRefusedMismatch{
                                        base::to_hex(*pin.current), base::to_hex(*pin.next),
                                        base::to_hex(sha256(other.spki_der()))}));

  // A match on the next key is enough, and it clears the mismatch recorded just before.
  EXPECT_TRUE(verifier.verify_server_cert(next.der()));
  EXPECT_EQ(verdicts->refusal(pin), std::nullopt);

  base::Bytes trailing = current.der();
  // The key is the pinned one, but the extra byte makes the certificate unreadable as strict DER.
  // It is recorded as a mismatch without a hash, shown as "-".
  trailing.push_back(0);
  EXPECT_FALSE(verifier.verify_server_cert(trailing));
  auto refusal = verdicts->refusal(pin);
  ASSERT_TRUE(refusal.has_value());
  EXPECT_TRUE(display(*refusal).ends_with("no readable certificate"));
  EXPECT_EQ(display(*verdicts), "PinVerdicts(KeyMismatch(-))");

  EXPECT_TRUE(verifier.verify_server_cert(current.der()));
  // A certificate can be shown by anyone who has a copy, so matching the pin is not proof of
  // holding the key. A failed signature after a match must turn the accepted outcome into a
  // refusal.
  verifier.signature_failed();
  EXPECT_EQ(verdicts->refusal(pin),
            RelayTlsPinRefused(PinRefusedUnproven{base::to_hex(*pin.current)}));
  EXPECT_EQ(display(*verdicts), "PinVerdicts(KeyNotProven)");
}

}  // namespace
}  // namespace messenger_relay_client
