// Device certificates: canonical bytes and signatures against Python's Ed25519, the issuer
// check, and every signed field.
#include <gtest/gtest.h>

#include "base/encoding.h"
#include "fixed_identity.h"
#include "json/codec.h"
#include "messenger_crypto/device_certificate.h"

namespace {

using namespace messenger_crypto;
using messenger_crypto_test::fixed_identity;
using messenger_crypto_test::kFixedEd25519;

constexpr std::string_view kDevice = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo";
constexpr uint8_t kScope = 3;
constexpr uint64_t kIssuedAt = 1700000000123;

// Ed25519 signatures are deterministic, so the fixed identity yields the same text on each run and
// can be compared with a constant. The canonical bytes are pinned separately, which tells a change
// of layout from a change of signing.
TEST(DeviceCertificate, CanonicalBytesAndSignatureMatchIndependentComputation) {
  const base::Bytes canonical =
      DeviceCertificate::canonical(kDevice, kFixedEd25519, kScope, kIssuedAt);
  EXPECT_EQ(canonical.size(), 124u);
  EXPECT_EQ(base::to_hex(canonical),
            "74617672696e2d6465766963652d636572743a76310000002b3131715941594b7843726656532f37"
            "54795751484f6737686376506170694d6c727749616150634855526f0000002b656256574c6f2f6d"
            "56506c41654c4553364b6d4c703541666854726d6c623758344f4f52433630456c6d51030000018b"
            "cfe5687b");

  const DeviceCertificate certificate =
      DeviceCertificate::issue(fixed_identity(), std::string(kDevice), kScope, kIssuedAt);
  EXPECT_EQ(certificate.device_ed25519_b64, kDevice);
  EXPECT_EQ(certificate.issuer_ed25519_b64, kFixedEd25519);
  EXPECT_EQ(
      certificate.signature_b64,
      "5aGkZWVNz3jCLIwpfifpT3hQ101CBE+GjBPpK50opVvUDCGghfnLgEkMrgnlSJ76UPGqgfdms7Qblw1Z7HXaCA");
  EXPECT_TRUE(certificate.verify(kFixedEd25519));

  // verify on the copy that was read shows that the JSON form keeps the signed values exactly, not
  // just that the two records compare equal.
  const DeviceCertificate read =
      MUST(wire_json::from_json<DeviceCertificate>(wire_json::to_json(certificate)));
  EXPECT_EQ(read, certificate);
  EXPECT_TRUE(read.verify(kFixedEd25519));
}

TEST(DeviceCertificate, TheDeviceTextIsSignedAsGiven) {
  // Neither decoded nor normalised: any text is signed byte for byte.
  const DeviceCertificate certificate =
      DeviceCertificate::issue(fixed_identity(), "not a key at all", 0, 0);
  EXPECT_TRUE(certificate.verify(kFixedEd25519));
  DeviceCertificate padded =
      DeviceCertificate::issue(fixed_identity(), std::string(kDevice), kScope, kIssuedAt);
  // The 43-character text plus one "=" is the padded base64 of the same 32 bytes, yet the
  // signature covers the text, so the certificate no longer verifies.
  padded.device_ed25519_b64 += "=";
  EXPECT_FALSE(padded.verify(kFixedEd25519));
}

TEST(DeviceCertificate, Refusals) {
  const DeviceCertificate good =
      DeviceCertificate::issue(fixed_identity(), std::string(kDevice), kScope, kIssuedAt);
  // Works on a copy of the good certificate, so each case differs from it only by its own change
  // and no case affects the next.
  auto changed = [&](auto change) {
    DeviceCertificate out = good;
    change(out);
    return out;
  };
  // A certificate that names an unreadable issuer and is checked against that same text.
  const DeviceCertificate bad_issuer = changed([](auto& c) { c.issuer_ed25519_b64 = "bad"; });
  struct Case {
    const char* name;
    DeviceCertificate certificate;
    // Passed to verify by the caller; it is separate from the issuer text inside the certificate,
    // and the first two cases change only this one.
    std::string expected_issuer;
    CryptoError error;
  };
  // A certificate from another issuer and the padded spelling of the right issuer get the same
  // error, so issuers are matched as text. Only when both texts agree does an unreadable key show
  // up as BadKeyEncoding. An unreadable signature is reported like a wrong one.
  const Case kCases[] = {
      {"another issuer", good, DeviceIdentity::create().public_key().ed25519_b64,
       CryptoError::BadSignedPrekeySignature},
      {"padded form of the issuer", good, std::string(kFixedEd25519) + "=",
       CryptoError::BadSignedPrekeySignature},
      {"unreadable issuer", bad_issuer, "bad", CryptoError::BadKeyEncoding},
      {"unreadable signature", changed([](auto& c) { c.signature_b64 = "xx"; }),
       std::string(kFixedEd25519), CryptoError::BadSignedPrekeySignature},
      {"scope changed", changed([](auto& c) { c.scope = 4; }), std::string(kFixedEd25519),
       CryptoError::BadSignedPrekeySignature},
      {"time changed", changed([](auto& c) { c.issued_at_ms += 1; }), std::string(kFixedEd25519),
       CryptoError::BadSignedPrekeySignature},
      {"device changed", changed([](auto& c) { c.device_ed25519_b64[0] = 'X'; }),
       std::string(kFixedEd25519), CryptoError::BadSignedPrekeySignature},
  };
  for (const Case& c : kCases) {
    auto result = c.certificate.verify(c.expected_issuer);
    // Stops the test here if a case verifies, because the next line reads the error of a result
    // that would hold none.
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
}

TEST(DeviceCertificate, JsonReaderNamesTheRecord) {
  auto not_object = wire_json::from_json<DeviceCertificate>(std::string_view("7"));
  ASSERT_FALSE(not_object);
  EXPECT_NE(not_object.error().detail.find("struct DeviceCertificate"), std::string::npos);
  // Every field but signature_b64 is present, so the missing signature alone causes the refusal.
  auto missing = wire_json::from_json<DeviceCertificate>(std::string_view(
      R"({"device_ed25519_b64":"a","issuer_ed25519_b64":"b","scope":1,"issued_at_ms":2})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, wire_json::JsonErrorKind::MissingField);
}

}  // namespace
