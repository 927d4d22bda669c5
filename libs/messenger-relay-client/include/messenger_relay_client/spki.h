// Finds the SubjectPublicKeyInfo inside a DER X.509 certificate with a forward-only walk and
// hashes it, without parsing anything else. Pure functions; any thread.
#pragma once

#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_relay_client/tls_pin.h"

namespace messenger_relay_client {

enum class DerError {
  UnexpectedTag,
  TruncatedLength,
  UnsupportedLengthForm,
  NonMinimalLength,
  LengthOverflow,
  ValueRunsPast,
  TrailingBytes,
};

std::string_view display(DerError error);

// One DER SEQUENCE element at the start of the input, read with the walk's length rules.
struct DerSequence {
  base::ByteView whole;  // tag, length and content
  base::ByteView content;
  base::ByteView rest;  // everything after the element
};
base::Result<DerSequence, DerError> read_tlv(base::ByteView in);

// SHA-256 over the complete encoding (tag, length, value) of the certificate's
// subjectPublicKeyInfo.
base::Result<Sha256, DerError> spki_sha256_of_certificate(base::ByteView certificate);

}  // namespace messenger_relay_client
