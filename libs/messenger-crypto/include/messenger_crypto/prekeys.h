// What a device publishes so that others can open sessions to it: its signed prekey (the Olm
// fallback key), one-time prekeys and signed envelope key, gathered in a PrekeyPublication whose
// three blobs go into the relay's prekey bundle record. Plain values; one caller at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "json/codec.h"
#include "messenger_crypto/crypto_error.h"
#include "messenger_crypto/envelope_wrap.h"
#include "messenger_crypto/identity_public_key.h"
#include "messenger_crypto/suite.h"

namespace messenger_crypto {

class DeviceIdentity;

// A Curve25519 fallback key and the identity key's signature over its 32 raw bytes.
struct SignedPrekey {
  static constexpr std::string_view kJsonName = "SignedPrekey";
  std::string key_b64;
  std::string signature_b64;

  template <class V>
  void fields(V& v) {
    v("key_b64", key_b64);
    v("signature_b64", signature_b64);
  }
  bool operator==(const SignedPrekey&) const = default;
};

// An unsigned Curve25519 one-time key.
struct OneTimePrekey {
  static constexpr std::string_view kJsonName = "OneTimePrekey";
  std::string key_b64;

  template <class V>
  void fields(V& v) {
    v("key_b64", key_b64);
  }
  bool operator==(const OneTimePrekey&) const = default;
};

// An envelope public key and the identity key's signature over its envelope-key statement.
struct SignedEnvelopeKey {
  static constexpr std::string_view kJsonName = "SignedEnvelopeKey";
  std::string key_b64;
  std::string signature_b64;

  template <class V>
  void fields(V& v) {
    v("key_b64", key_b64);
    v("signature_b64", signature_b64);
  }
  bool operator==(const SignedEnvelopeKey&) const = default;
};

// The header blob of a publication; "envelope_key" is left out when there is none.
struct PublishedHeader {
  static constexpr std::string_view kJsonName = "PublishedHeader";
  MessengerCryptoSuite suite = MessengerCryptoSuite::OlmV1;
  IdentityPublicKey identity;
  SignedPrekey signed_prekey;
  std::optional<SignedEnvelopeKey> envelope_key;

  template <class V>
  void fields(V& v) {
    v("suite", suite);
    v("identity", identity);
    v("signed_prekey", signed_prekey);
    v("envelope_key", envelope_key, wire_json::omit_when_absent);
  }
  bool operator==(const PublishedHeader&) const = default;
};

// Built by DeviceIdentity::build_publication; held in memory only.
struct PrekeyPublication {
  IdentityPublicKey identity;
  SignedPrekey signed_prekey;
  std::vector<OneTimePrekey> one_time_prekeys;
  std::optional<SignedEnvelopeKey> envelope_key;
  uint32_t generation = 0;  // written by the publisher into the relay record

  // The PublishedHeader JSON; never empty.
  base::Bytes header_blob() const;
  // The signed prekey's signature text.
  base::Bytes signature_blob() const;
  // One {"key_b64":…} per one-time prekey, in list order.
  std::vector<base::Bytes> one_time_blobs() const;

  // Signs `key` with `identity` and keeps it, replacing an earlier one. BadKeyEncoding, with the
  // publication unchanged, when the publication is not that identity's.
  base::Result<void, CryptoError> attach_envelope_key(const DeviceIdentity& identity,
                                                      const envelope_wrap::WrapPublicKey& key);
};

}  // namespace messenger_crypto
