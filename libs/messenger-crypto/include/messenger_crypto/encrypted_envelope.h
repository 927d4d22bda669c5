// The JSON record in which an Olm message text travels inside the sealed envelope:
// {"suite":"OlmV1","sealed":"<unpadded base64 of the message text>"}. Plain value; any thread.
#pragma once

#include <string_view>

#include "base/bytes.h"
#include "json/codec.h"
#include "messenger_crypto/sealed_b64.h"
#include "messenger_crypto/suite.h"

namespace messenger_crypto {

struct EncryptedEnvelope {
  static constexpr std::string_view kJsonName = "EncryptedEnvelope";
  MessengerCryptoSuite suite = MessengerCryptoSuite::OlmV1;
  base::Bytes sealed;  // what MessengerSession::try_encrypt gave

  template <class V>
  void fields(V& v) {
    v("suite", suite);
    v("sealed", sealed, sealed_b64::form);
  }
  bool operator==(const EncryptedEnvelope&) const = default;
};

}  // namespace messenger_crypto
