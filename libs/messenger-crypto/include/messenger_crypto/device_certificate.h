// DeviceCertificate: an account identity's signed admission of another device, over canonical
// bytes that carry both key texts as given. Plain value; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_crypto/crypto_error.h"
#include "messenger_crypto/device_identity.h"

namespace messenger_crypto {

struct DeviceCertificate {
  static constexpr std::string_view kJsonName = "DeviceCertificate";
  std::string device_ed25519_b64;  // byte for byte what the issuer received
  std::string issuer_ed25519_b64;
  uint8_t scope = 0;  // signed, not interpreted here
  uint64_t issued_at_ms = 0;
  std::string signature_b64;

  template <class V>
  void fields(V& v) {
    v("device_ed25519_b64", device_ed25519_b64);
    v("issuer_ed25519_b64", issuer_ed25519_b64);
    v("scope", scope);
    v("issued_at_ms", issued_at_ms);
    v("signature_b64", signature_b64);
  }
  bool operator==(const DeviceCertificate&) const = default;

  // The device text is neither decoded nor checked.
  static DeviceCertificate issue(const DeviceIdentity& issuer, std::string device_ed25519_b64,
                                 uint8_t scope, uint64_t issued_at_ms);
  // BadSignedPrekeySignature unless the issuer text is `expected_issuer_ed25519_b64` byte for
  // byte and the signature verifies; BadKeyEncoding for an unreadable issuer key. Time and
  // scope are not judged.
  base::Result<void, CryptoError> verify(std::string_view expected_issuer_ed25519_b64) const;

  // "tavrin-device-cert:v1", both texts behind BE32 lengths, scope, BE64 time.
  static base::Bytes canonical(std::string_view device_ed25519_b64,
                               std::string_view issuer_ed25519_b64, uint8_t scope,
                               uint64_t issued_at_ms);
};

}  // namespace messenger_crypto
