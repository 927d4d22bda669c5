// The relay's TLS identity: its stable P-256 transport key, the self-signed certificate made
// on it, reading the operator's PEM certificate, and the SubjectPublicKeyInfo that clients pin.
// The certificate walk reads only the path down to the SPKI and verifies nothing. Pure
// functions over plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"

namespace messenger_relay_server::tls_identity {

struct TransportKeyError {
  enum class Kind {
    NoPemCertificate,
    BadPemBase64,
    TruncatedBeforeSpki,
    NotX509Certificate,
    BadDeclaredSpkiHex,     // `detail`: the declared text as passed in
    CertificateUnreadable,  // `detail`: "<path>: <system error>"
    CertificateGenerator,   // `detail`: the generator's reason
  };
  Kind kind;
  std::string detail;

  bool operator==(const TransportKeyError&) const = default;
};

std::string display(const TransportKeyError& error);

// A new ECDSA P-256 key as PKCS#8 PrivateKeyInfo DER.
base::Result<base::SecretBytes, TransportKeyError> generate_key_pkcs8();

struct SelfSignedCertificate {
  base::Bytes certificate_der;
  base::SecretBytes key_der;  // the key it was signed with, as given
};

// A certificate for `key_pkcs8` signed by itself, with one subjectAltName per name: an IP
// address for a name that reads as one, a DNS name otherwise.
base::Result<SelfSignedCertificate, TransportKeyError> self_signed_with_key(
    base::ByteView key_pkcs8, std::span<const std::string> names);

// The DER of the first "CERTIFICATE" block; later blocks (a chain) are ignored.
base::Result<base::Bytes, TransportKeyError> certificate_der_from_pem(std::string_view pem);

// One DER element: single-byte tag, short or 1-4 byte long length form.
struct DerElement {
  uint8_t tag = 0;
  base::ByteView content;
  base::ByteView whole;  // header and content
  base::ByteView rest;   // the bytes after the element
};
std::optional<DerElement> read_tlv(base::ByteView bytes);

// The complete SubjectPublicKeyInfo element (header included) of a certificate.
base::Result<base::Bytes, TransportKeyError> spki_from_certificate_der(base::ByteView certificate);

// The bytes spelled by an operator's hex SPKI; white space anywhere is ignored.
base::Result<base::Bytes, TransportKeyError> parse_declared_spki(std::string_view text);

}  // namespace messenger_relay_server::tls_identity
