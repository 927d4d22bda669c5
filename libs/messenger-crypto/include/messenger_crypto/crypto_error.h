// The error kind of the one-to-one layer: envelope wrapping, device identity, prekeys, device
// certificates and sessions. Plain values; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace messenger_crypto {

enum class CryptoError : uint8_t {
  BadKeyEncoding = 0,
  BadSignedPrekeySignature = 1,
  MalformedEnvelope = 2,
  FirstMessageNotPrekey = 3,
  DecryptionFailed = 4,
  EncryptionFailed = 5,
  SessionCreationFailed = 6,
  ReplayedFirstMessage = 7,
  IdentityKeyChanged = 8,
  SerializationError = 9,
  InternalError = 10,
  NotEnvelopeWrapped = 11,
};

// The fixed English text, e.g. "bad key encoding".
std::string_view display(CryptoError error);

}  // namespace messenger_crypto
