/*
 * Makes the relay's TLS key and self-signed certificate with OpenSSL, and extracts the
 * SubjectPublicKeyInfo (SPKI) that identifies a certificate's key. A generated PKCS#8 key can be
 * passed back in to build a certificate around it; a PEM certificate is decoded to DER instead.
 * Either DER can then go through the small TLV reader, which walks to the SPKI without OpenSSL. An
 * SPKI declared as hex text is parsed on its own path. Failures come back as error kinds, with
 * OpenSSL's reason where it gave one.
 */
#include "messenger_relay_server/tls_identity.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <memory>

#include "core_crypto/random.h"

namespace messenger_relay_server::tls_identity {

namespace {

using Kind = TransportKeyError::Kind;

TransportKeyError error_of(Kind kind, std::string detail = {}) { return {kind, std::move(detail)}; }
TransportKeyError generator_error(std::string reason) {
  return error_of(Kind::CertificateGenerator, std::move(reason));
}

// The reason of the latest OpenSSL error, or `fallback` when it left none; clears the queue.
std::string openssl_reason(std::string_view fallback) {
  unsigned long code = ERR_get_error();
  // Whatever else is queued is dropped, so that a later failure does not report a reason left over
  // from this one.
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  const char* reason = ERR_reason_error_string(code);
  return reason ? std::string(reason) : std::string(fallback);
}

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using P8Ptr =
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;
using NamesPtr = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES, GENERAL_NAMES_free>>;
using NamePtr = std::unique_ptr<GENERAL_NAME, Deleter<GENERAL_NAME, GENERAL_NAME_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

base::Result<PkeyPtr, TransportKeyError> load_pkcs8(base::ByteView der) {
  const unsigned char* cursor = der.data();
  P8Ptr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, long(der.size())));
  if (!info) return base::fail(generator_error("ключ не принят: " + openssl_reason("not PKCS#8")));
  // The decoder moves the cursor past the one element it read, so a cursor short of the end means
  // extra bytes follow the key.
  if (cursor != der.data() + der.size()) {
    return base::fail(generator_error("ключ не принят: trailing bytes after the PKCS#8 key"));
  }
  PkeyPtr key(EVP_PKCS82PKEY(info.get()));
  if (!key) return base::fail(generator_error("ключ не принят: " + openssl_reason("bad key")));
  return key;
}

// A DNS name as a certificate can carry it: letters, digits, "-", "_", "." and a "*" label.
bool is_dns_name(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.' || c == '*';
    if (!ok) return false;
  }
  return true;
}

base::Result<NamePtr, TransportKeyError> general_name(const std::string& name) {
  std::array<uint8_t, 16> ip{};
  size_t ip_size = 0;
  if (inet_pton(AF_INET, name.c_str(), ip.data()) == 1) {
    ip_size = 4;
  } else if (inet_pton(AF_INET6, name.c_str(), ip.data()) == 1) {
    ip_size = 16;
  } else if (!is_dns_name(name)) {
    return base::fail(generator_error("неверное имя для сертификата: " + name));
  }
  NamePtr entry(GENERAL_NAME_new());
  ASN1_STRING* value = ASN1_STRING_type_new(ip_size ? V_ASN1_OCTET_STRING : V_ASN1_IA5STRING);
  if (!entry || !value) {
    // Either allocation may have failed; freeing a null string is allowed, and the entry is freed
    // by its own pointer.
    ASN1_STRING_free(value);
    return base::fail(generator_error(openssl_reason("out of memory")));
  }
  bool set = ip_size ? ASN1_STRING_set(value, ip.data(), int(ip_size))
                     : ASN1_STRING_set(value, name.data(), int(name.size()));
  if (!set) {
    ASN1_STRING_free(value);
    return base::fail(generator_error(openssl_reason("out of memory")));
  }
  // The entry owns the string from here on, so it must not be freed separately after this call.
  GENERAL_NAME_set0_value(entry.get(), ip_size ? GEN_IPADD : GEN_DNS, value);
  return entry;
}

base::Result<void, TransportKeyError> set_names(X509* cert, std::span<const std::string> names) {
  NamesPtr list(GENERAL_NAMES_new());
  if (!list) return base::fail(generator_error(openssl_reason("out of memory")));
  for (const auto& name : names) {
    NamePtr entry = TRY(general_name(name));
    if (!sk_GENERAL_NAME_push(list.get(), entry.get())) {
      return base::fail(generator_error(openssl_reason("out of memory")));
    }
    // The list owns the entry once the push has succeeded. Releasing it earlier would leak it on
    // failure, and not releasing it would free it twice.
    entry.release();
  }
  if (!X509_add1_ext_i2d(cert, NID_subject_alt_name, list.get(), 0, X509V3_ADD_DEFAULT)) {
    return base::fail(generator_error(openssl_reason("subjectAltName refused")));
  }
  return {};
}

// Version 3, a random positive 128-bit serial, a fixed wide validity (clients pin the key, not
// the dates) and one common name as subject and issuer.
base::Result<void, TransportKeyError> set_frame(X509* cert) {
  std::array<uint8_t, 16> serial{};
  core_crypto::random::generate_random_bytes(serial);
  // Clearing the top bit keeps the number positive in DER, and setting the next one keeps the
  // first byte from being zero, so the serial is always 16 bytes long. For example, 0xE5 becomes
  // 0x25 and then 0x65.
  serial[0] = uint8_t((serial[0] & 0x3f) | 0x40);
  BnPtr number(BN_bin2bn(serial.data(), int(serial.size()), nullptr));
  bool ok = number && X509_set_version(cert, X509_VERSION_3) &&
            BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert)) &&
            ASN1_TIME_set_string_X509(X509_getm_notBefore(cert), "19750101000000Z") &&
            ASN1_TIME_set_string_X509(X509_getm_notAfter(cert), "40960101000000Z");
  // This points into the certificate, so the entry added below changes the certificate directly.
  // The issuer is set last because it is a copy of the subject as it stands at that moment.
  X509_NAME* subject = X509_get_subject_name(cert);
  ok = ok &&
       X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                  reinterpret_cast<const unsigned char*>("tavrin relay"), -1, -1,
                                  0) &&
       X509_set_issuer_name(cert, subject);
  if (!ok) return base::fail(generator_error(openssl_reason("certificate fields refused")));
  return {};
}

bool is_pem_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64 with white space skipped and "=" only as trailing padding; the bits of an
// incomplete last group are dropped.
std::optional<base::Bytes> decode_pem_body(std::string_view body) {
  base::Bytes out;
  uint32_t bits = 0;
  int pending = 0;
  bool padding = false;
  // Each character adds 6 bits, and a byte is taken from the top as soon as 8 are waiting. For
  // "TWFu", T and W give 12 bits with value 1238: 1238 >> 4 is 77 ("M") and the low 4 bits, 6,
  // stay for the next round. At most 12 bits are ever held, so the accumulator cannot overflow.
  for (char c : body) {
    if (is_pem_space(c)) continue;
    if (c == '=') {
      padding = true;
      continue;
    }
    // Once an "=" was seen, only more "=" or white space may follow.
    if (padding) return std::nullopt;
    int value = base64_value(c);
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | uint32_t(value);
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      out.push_back(uint8_t(bits >> pending));
      bits &= (1u << pending) - 1;
    }
  }
  return out;
}

// The next code point of UTF-8 text and its length; nothing for a broken sequence.
std::optional<std::pair<uint32_t, size_t>> next_code_point(std::string_view text) {
  auto byte = [&](size_t i) { return uint8_t(text[i]); };
  uint8_t lead = byte(0);
  if (lead < 0x80) return std::pair<uint32_t, size_t>{lead, 1};
  // A lead byte of 0x80 to 0xBF is a continuation byte with nothing before it; it gets length 0
  // and is refused.
  size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || text.size() < length) return std::nullopt;
  // The shift leaves just the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07
  // for four. So C2 A0 gives 2, then (2 << 6) | 0x20 = 0xA0, the no-break space.
  uint32_t point = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    point = (point << 6) | (byte(i) & 0x3F);
  }
  return std::pair<uint32_t, size_t>{point, length};
}

// Unicode White_Space.
bool is_unicode_space(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Takes a whole code point, not a char, so that a character outside ASCII cannot be cut down to
// something that looks like a digit.
int hex_value(uint32_t c) {
  if (c >= '0' && c <= '9') return int(c - '0');
  if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
  return -1;
}

}  // namespace

std::string display(const TransportKeyError& error) {
  switch (error.kind) {
    case Kind::NoPemCertificate:
      return "в PEM нет блока -----BEGIN CERTIFICATE-----";
    case Kind::BadPemBase64:
      return "тело PEM не разбирается как base64";
    case Kind::TruncatedBeforeSpki:
      return "DER сертификата обрывается до SubjectPublicKeyInfo";
    case Kind::NotX509Certificate:
      return "DER не является сертификатом X.509";
    case Kind::BadDeclaredSpkiHex:
      return "TAVRIN_RELAY_TLS_SPKI не разбирается как hex: " + error.detail +
             ". Ожидается DER SubjectPublicKeyInfo в hex — то, что печатает `openssl x509 -in "
             "cert.pem -pubkey -noout | openssl pkey -pubin -outform DER | xxd -p -c 999`";
    case Kind::CertificateUnreadable:
      return "файл сертификата не прочитан: " + error.detail;
    case Kind::CertificateGenerator:
      return "генератор сертификата: " + error.detail;
  }
  return "transport key error";
}

base::Result<base::SecretBytes, TransportKeyError> generate_key_pkcs8() {
  PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return base::fail(generator_error(openssl_reason("P-256 key generation failed")));
  P8Ptr info(EVP_PKEY2PKCS8(key.get()));
  if (!info) return base::fail(generator_error(openssl_reason("PKCS#8 encoding failed")));
  // The first call only measures; the second writes into a buffer of that size. The encoder
  // advances the pointer it is given, hence the separate cursor.
  int size = i2d_PKCS8_PRIV_KEY_INFO(info.get(), nullptr);
  if (size <= 0) return base::fail(generator_error(openssl_reason("PKCS#8 encoding failed")));
  base::SecretBytes der(static_cast<size_t>(size));
  unsigned char* cursor = der.data();
  if (i2d_PKCS8_PRIV_KEY_INFO(info.get(), &cursor) != size) {
    return base::fail(generator_error(openssl_reason("PKCS#8 encoding failed")));
  }
  return der;
}

// The serial is random, so two calls with the same key give different certificates, but their SPKI
// stays the same because it depends on the key alone.
base::Result<SelfSignedCertificate, TransportKeyError> self_signed_with_key(
    base::ByteView key_pkcs8, std::span<const std::string> names) {
  PkeyPtr key = TRY(load_pkcs8(key_pkcs8));
  X509Ptr cert(X509_new());
  if (!cert) return base::fail(generator_error(openssl_reason("out of memory")));
  TRY(set_frame(cert.get()));
  TRY(set_names(cert.get(), names));
  int type = EVP_PKEY_get_base_id(key.get());
  // Ed25519 and Ed448 do their own hashing, and OpenSSL requires a null digest for them; other key
  // types sign over SHA-256.
  const EVP_MD* digest =
      type == EVP_PKEY_ED25519 || type == EVP_PKEY_ED448 ? nullptr : EVP_sha256();
  // Signing comes after the frame, the names and the public key are set, because the signature
  // covers them all.
  if (!X509_set_pubkey(cert.get(), key.get()) || X509_sign(cert.get(), key.get(), digest) <= 0) {
    return base::fail(generator_error(openssl_reason("signing failed")));
  }
  int size = i2d_X509(cert.get(), nullptr);
  if (size <= 0) return base::fail(generator_error(openssl_reason("encoding failed")));
  base::Bytes der(static_cast<size_t>(size));
  unsigned char* cursor = der.data();
  i2d_X509(cert.get(), &cursor);
  return SelfSignedCertificate{std::move(der), base::SecretBytes(key_pkcs8)};
}

base::Result<base::Bytes, TransportKeyError> certificate_der_from_pem(std::string_view pem) {
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  // Only the first certificate block is used; text before it and further blocks, such as the rest
  // of a chain, are ignored.
  size_t begin = pem.find(kBegin);
  if (begin == std::string_view::npos) return base::fail(error_of(Kind::NoPemCertificate));
  size_t body_start = begin + kBegin.size();
  size_t end = pem.find(kEnd, body_start);
  if (end == std::string_view::npos) return base::fail(error_of(Kind::NoPemCertificate));
  std::string_view body = pem.substr(body_start, end - body_start);
  if (body.empty()) return base::fail(error_of(Kind::BadPemBase64));
  auto der = decode_pem_body(body);
  // A body of nothing but white space or padding decodes to no bytes and is refused here.
  if (!der || der->empty()) return base::fail(error_of(Kind::BadPemBase64));
  return std::move(*der);
}

// Splits off the first DER element. The parts of the result are views into the input, so they are
// valid only as long as its bytes are.
std::optional<DerElement> read_tlv(base::ByteView bytes) {
  if (bytes.size() < 2) return std::nullopt;
  size_t header = 2;
  uint64_t length = bytes[1];
  // In the long form the low 7 bits count the length bytes that follow. 30 82 01 0A has two,
  // giving a length of 266, a header of 4 and a total of 270. A count of 0, the indefinite form,
  // is refused, and the limit of 4 keeps the length within 32 bits.
  if (length >= 0x80) {
    size_t count = length & 0x7F;
    if (count < 1 || count > 4 || bytes.size() < 2 + count) return std::nullopt;
    length = 0;
    for (size_t i = 0; i < count; ++i) length = (length << 8) | bytes[2 + i];
    header += count;
  }
  // The header is known to fit by now, so the subtraction cannot wrap; adding the length to the
  // header instead is left until after this check.
  if (length > bytes.size() - header) return std::nullopt;
  size_t total = header + size_t(length);
  return DerElement{bytes[0], bytes.subspan(header, size_t(length)), bytes.first(total),
                    bytes.subspan(total)};
}

base::Result<base::Bytes, TransportKeyError> spki_from_certificate_der(base::ByteView certificate) {
  auto truncated = [] { return base::fail(error_of(Kind::TruncatedBeforeSpki)); };
  auto not_x509 = [] { return base::fail(error_of(Kind::NotX509Certificate)); };

  auto outer = read_tlv(certificate);
  if (!outer) return truncated();
  if (outer->tag != 0x30 || !outer->rest.empty()) return not_x509();
  auto tbs = read_tlv(outer->content);
  if (!tbs) return truncated();
  if (tbs->tag != 0x30) return not_x509();

  base::ByteView cursor = tbs->content;
  // The version is an optional field tagged [0], left out in version 1 certificates, so it is
  // skipped only when present.
  if (!cursor.empty() && cursor[0] == 0xA0) {
    auto version = read_tlv(cursor);
    if (!version) return truncated();
    cursor = version->rest;
  }
  // serialNumber, signature, issuer, validity, subject
  for (int i = 0; i < 5; ++i) {
    auto skipped = read_tlv(cursor);
    // At least the tag and length byte of the next element must remain after each skipped field.
    // The tags of the skipped fields are not checked.
    if (!skipped || skipped->rest.size() < 2) return truncated();
    cursor = skipped->rest;
  }
  auto spki = read_tlv(cursor);
  if (!spki) return truncated();
  if (spki->tag != 0x30) return not_x509();
  // The whole element is copied, tag and length included, because that is the encoded SPKI; its
  // content alone would not match a declared one.
  return base::Bytes(spki->whole.begin(), spki->whole.end());
}

// White space may stand anywhere, even inside a byte: "30 5" and "9" on the next line give the
// digits 3059 and the bytes 0x30 0x59. Only the hex is checked here, not whether the bytes form an
// SPKI.
base::Result<base::Bytes, TransportKeyError> parse_declared_spki(std::string_view text) {
  auto refused = [&] { return base::fail(error_of(Kind::BadDeclaredSpkiHex, std::string(text))); };
  std::string digits;
  for (size_t at = 0; at < text.size();) {
    auto point = next_code_point(text.substr(at));
    if (!point) return refused();
    at += point->second;
    if (is_unicode_space(point->first)) continue;
    if (hex_value(point->first) < 0) return refused();
    // The cast loses nothing, since the check above let through ASCII hex digits only.
    digits.push_back(char(point->first));
  }
  if (digits.empty() || digits.size() % 2 != 0) return refused();
  base::Bytes out;
  out.reserve(digits.size() / 2);
  for (size_t i = 0; i < digits.size(); i += 2) {
    out.push_back(uint8_t(hex_value(uint8_t(digits[i])) * 16 + hex_value(uint8_t(digits[i + 1]))));
  }
  return out;
}

}  // namespace messenger_relay_server::tls_identity
