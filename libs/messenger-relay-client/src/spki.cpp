/*
 * Walks just enough DER to find the public key record (SubjectPublicKeyInfo) in an X.509
 * certificate and hashes it with SHA-256. Every step goes through read_element, which checks a tag
 * and length against the buffer before a view is cut from it. No signature, date or name is
 * examined here.
 */
#include "messenger_relay_client/spki.h"

#include <openssl/sha.h>

namespace messenger_relay_client {
namespace {

constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kInteger = 0x02;
constexpr uint8_t kExplicitVersion = 0xA0;

struct Element {
  size_t header;  // tag and length bytes
  size_t length;  // value bytes
  size_t total() const { return header + length; }
  base::ByteView value_of(base::ByteView in) const { return in.subspan(header, length); }
};

// Reads the header at the front of `in` and checks that the whole element fits; bytes after it are
// allowed and left to the caller.
base::Result<Element, DerError> read_element(base::ByteView in, uint8_t tag) {
  if (in.empty() || in[0] != tag) return base::fail(DerError::UnexpectedTag);
  if (in.size() == 1) return base::fail(DerError::TruncatedLength);
  Element element{};
  uint8_t first = in[1];
  // Short form: the byte is the length itself. From 0x80 on, the low bits count the length bytes
  // that follow: 30 82 01 0A gives count 2, length 266, header 4 and total 270.
  if (first < 0x80) {
    element = {2, first};
  } else {
    size_t count = first - 0x80u;
    // Count 0 is the indefinite form, which DER forbids; more than four length bytes are not
    // supported.
    if (count < 1 || count > 4) return base::fail(DerError::UnsupportedLengthForm);
    if (in.size() < count + 2) return base::fail(DerError::TruncatedLength);
    if (in[2] == 0) return base::fail(DerError::NonMinimalLength);
    size_t length = 0;
    for (size_t i = 0; i < count; ++i) length = length << 8 | in[2 + i];
    // DER demands the shortest form, so 81 7F is refused because 127 fits in one byte.
    if (length < 0x80) return base::fail(DerError::NonMinimalLength);
    element = {count + 2, length};
  }
  size_t total;
  // Four length bytes can reach 0xFFFFFFFF, which plus the header wraps where size_t has 32 bits
  // and would then pass the size check below.
  if (__builtin_add_overflow(element.header, element.length, &total))
    return base::fail(DerError::LengthOverflow);
  if (total > in.size()) return base::fail(DerError::ValueRunsPast);
  return element;
}

}  // namespace

base::Result<DerSequence, DerError> read_tlv(base::ByteView in) {
  Element element = TRY(read_element(in, kSequence));
  return DerSequence{in.first(element.total()), element.value_of(in), in.subspan(element.total())};
}

std::string_view display(DerError error) {
  switch (error) {
    case DerError::UnexpectedTag:
      return "unexpected DER tag";
    case DerError::TruncatedLength:
      return "truncated DER length";
    case DerError::UnsupportedLengthForm:
      return "unsupported DER length form";
    case DerError::NonMinimalLength:
      return "non-minimal DER length";
    case DerError::LengthOverflow:
      return "DER length overflow";
    case DerError::ValueRunsPast:
      return "DER value runs past the buffer";
    case DerError::TrailingBytes:
      return "trailing bytes after the certificate";
  }
  return "unexpected DER tag";
}

base::Result<Sha256, DerError> spki_sha256_of_certificate(base::ByteView certificate) {
  Element outer = TRY(read_element(certificate, kSequence));
  // The certificate must fill the buffer exactly.
  if (outer.total() != certificate.size()) return base::fail(DerError::TrailingBytes);
  base::ByteView body = outer.value_of(certificate);
  Element tbs = TRY(read_element(body, kSequence));
  base::ByteView fields = tbs.value_of(body);

  auto skip = [&](uint8_t tag) -> base::Result<void, DerError> {
    Element element = TRY(read_element(fields, tag));
    fields = fields.subspan(element.total());
    return base::ok();
  };
  // The version is optional in a certificate, being left out for v1, so its absence is no error.
  if (!fields.empty() && fields[0] == kExplicitVersion) TRY(skip(kExplicitVersion));
  TRY(skip(kInteger));                               // serialNumber
  for (int i = 0; i < 4; ++i) TRY(skip(kSequence));  // signature, issuer, validity, subject
  Element spki = TRY(read_element(fields, kSequence));

  Sha256 hash;
  // `fields` now starts at the key record, and the hash covers its header too: 30 82 01 22 means 4
  // + 290 = 294 bytes.
  SHA256(fields.data(), spki.total(), hash.data());
  return hash;
}

}  // namespace messenger_relay_client
