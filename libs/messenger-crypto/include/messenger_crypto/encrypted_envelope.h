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

// The record's reader and writer are instantiated once, in encrypted_envelope.cpp: every program
// that opens or seals a message reads or writes one, and the reader is most of a small unit's
// code.
extern template base::Result<void, wire_json::JsonError>
wire_json::read<messenger_crypto::EncryptedEnvelope>(wire_json::Reader& r,
                                                     messenger_crypto::EncryptedEnvelope& value);
extern template void wire_json::write<messenger_crypto::EncryptedEnvelope>(
    wire_json::Writer& w, const messenger_crypto::EncryptedEnvelope& value);
