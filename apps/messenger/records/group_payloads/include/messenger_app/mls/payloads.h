// The two inner payloads of MLS groups, each behind an 8-byte magic: controls ("\0TMLSC1\0" and
// one MlsCtrl record as compact JSON), carried one to one between owner and invitee, and
// application payloads ("\0TMLSA1\0", the group id behind its 16-bit length, one MLS message),
// carried as group envelopes; and the error kind of the MLS operations. Pure functions and
// plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/bytes.h"
#include "mls/errors.h"

namespace messenger_app::mls {

inline constexpr std::string_view kCtrlMagic{"\0TMLSC1\0", 8};
inline constexpr std::string_view kAppMagic{"\0TMLSA1\0", 8};

// A membership control, written externally tagged: {"Variant":{fields...}}. Each variant lists its
// fields in JSON order.
struct MlsCtrl {
  struct KpRequest {  // owner to invitee: asks for a key package
    static constexpr std::string_view kJsonName = "KpRequest";
    base::Bytes gid;
    std::string name;
    template <class V>
    void fields(V& v) {
      v("gid", gid);
      v("name", name);
    }
    bool operator==(const KpRequest&) const = default;
  };
  struct KeyPackage {  // invitee to owner: a KeyPackage structure alone
    static constexpr std::string_view kJsonName = "KeyPackage";
    base::Bytes gid;
    base::Bytes kp;
    template <class V>
    void fields(V& v) {
      v("gid", gid);
      v("kp", kp);
    }
    bool operator==(const KeyPackage&) const = default;
  };
  struct Welcome {  // owner to a new member: an MLSMessage holding the Welcome
    static constexpr std::string_view kJsonName = "Welcome";
    base::Bytes gid;
    std::string name;
    base::Bytes welcome;
    template <class V>
    void fields(V& v) {
      v("gid", gid);
      v("name", name);
      v("welcome", welcome);
    }
    bool operator==(const Welcome&) const = default;
  };
  struct Commit {  // owner to members: an MLSMessage holding the commit
    static constexpr std::string_view kJsonName = "Commit";
    base::Bytes gid;
    base::Bytes commit;
    template <class V>
    void fields(V& v) {
      v("gid", gid);
      v("commit", commit);
    }
    bool operator==(const Commit&) const = default;
  };
  std::variant<KpRequest, KeyPackage, Welcome, Commit> value;
  bool operator==(const MlsCtrl&) const = default;
};

base::Bytes ctrl_plaintext(const MlsCtrl& ctrl);
// The control, or nothing for anything else: another magic, an unknown variant, a missing or
// mistyped field, a byte above 255, or anything but white space after the JSON value. Unknown
// fields are ignored; a variant's fields may also come as an array in field order.
std::optional<MlsCtrl> parse_ctrl(base::ByteView payload);

// An id longer than 65,535 bytes is a caller's fault and stops the program.
base::Bytes app_payload(base::ByteView gid, base::ByteView message);
struct AppPayload {
  base::Bytes gid;
  base::Bytes message;  // may be empty
};
std::optional<AppPayload> parse_app(base::ByteView payload);

// Only cipher suite 1 (MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519) is accepted.
inline constexpr uint16_t kAcceptedCipherSuite = 1;

struct MlsInputError {
  enum class Kind : uint8_t {
    CiphersuiteRefused,    // cipher_suite
    Ed25519Required,       // the signer or a credential's signature key is not Ed25519
    Validation,            // cause: a processed message failed the MLS checks
    KeyPackageValidation,  // cause: a key package failed verification
    Other,                 // text
  };
  Kind kind = Kind::Other;
  uint16_t cipher_suite = 0;
  ::mls::Error cause = ::mls::Error::InvalidValue;
  std::string text;

  static MlsInputError ciphersuite_refused(uint16_t suite) {
    return {Kind::CiphersuiteRefused, suite};
  }
  static MlsInputError ed25519_required() { return {Kind::Ed25519Required}; }
  static MlsInputError validation(::mls::Error cause) { return {Kind::Validation, 0, cause}; }
  static MlsInputError key_package_validation(::mls::Error cause) {
    return {Kind::KeyPackageValidation, 0, cause};
  }
  static MlsInputError other(std::string text) {
    return {Kind::Other, 0, ::mls::Error::InvalidValue, std::move(text)};
  }
  bool operator==(const MlsInputError&) const = default;
};

// "MLS ciphersuite refused: 2", "MLS requires an Ed25519 signature key", "MLS validation: …",
// "MLS KeyPackage validation: …", or the text itself.
std::string display(const MlsInputError& error);

}  // namespace messenger_app::mls
