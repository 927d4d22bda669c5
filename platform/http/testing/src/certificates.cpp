#include "http/testing/certificates.h"

#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <atomic>

namespace http::testing {
namespace {

void check(bool ok, const char* what) {
  if (!ok) base::fatal(what);
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext && X509_add_ext(cert, ext, -1), "test certificate: extension");
  X509_EXTENSION_free(ext);
}

}  // namespace

TestCertificate TestCertificate::make(const CertificateSpec& wanted, const TestCertificate* issuer) {
  TestCertificate out;
  EVP_PKEY* key = EVP_EC_gen("P-256");
  check(key, "test certificate: key generation");
  out.key_.reset(key, KeyFree{});

  X509* cert = X509_new();
  check(cert, "test certificate: allocation");
  out.cert_.reset(cert, CertFree{});
  check(X509_set_version(cert, wanted.version1 ? X509_VERSION_1 : X509_VERSION_3),
        "test certificate: version");
  static std::atomic<long> serial{1};
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  check(X509_set_pubkey(cert, key), "test certificate: public key");
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(wanted.common_name.c_str()), -1,
                             -1, 0);
  X509* signer = issuer ? issuer->cert() : cert;
  check(X509_set_issuer_name(cert, X509_get_subject_name(signer)), "test certificate: issuer");
  if (!wanted.version1) {
    if (wanted.ip_address)
      add_extension(cert, signer, NID_subject_alt_name, ("IP:" + *wanted.ip_address).c_str());
    add_extension(cert, signer, NID_basic_constraints,
                  wanted.authority ? "critical,CA:TRUE" : "CA:FALSE");
  }
  check(X509_sign(cert, issuer ? issuer->key() : key, EVP_sha256()) > 0,
        "test certificate: signing");
  return out;
}

TestCertificate TestCertificate::with_non_minimal_length() const {
  base::Bytes der = this->der();
  // Certificate: 30 82 LL LL; tbsCertificate: 30 8k followed by k length bytes.
  check(der.size() > 6 && der[1] == 0x82 && der[4] == 0x30 && der[5] > 0x80 && der[5] < 0x84,
        "test certificate: unexpected DER layout");
  size_t outer = (size_t(der[2]) << 8 | der[3]) + 1;
  base::Bytes out = {0x30, 0x82, uint8_t(outer >> 8), uint8_t(outer), 0x30, uint8_t(der[5] + 1),
                     0x00};
  out.insert(out.end(), der.begin() + 6, der.end());
  const unsigned char* at = out.data();
  X509* cert = d2i_X509(nullptr, &at, long(out.size()));
  check(cert && at == out.data() + out.size(), "test certificate: non-minimal re-encoding");
  TestCertificate copy;
  copy.key_ = key_;
  copy.cert_.reset(cert, CertFree{});
  return copy;
}

base::Bytes TestCertificate::der() const {
  unsigned char* buffer = nullptr;
  int size = i2d_X509(cert_.get(), &buffer);
  check(size > 0, "test certificate: DER");
  base::Bytes out(buffer, buffer + size);
  OPENSSL_free(buffer);
  return out;
}

base::Bytes TestCertificate::spki_der() const {
  unsigned char* buffer = nullptr;
  int size = i2d_PUBKEY(key_.get(), &buffer);
  check(size > 0, "test certificate: SPKI");
  base::Bytes out(buffer, buffer + size);
  OPENSSL_free(buffer);
  return out;
}

std::string TestCertificate::pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  check(bio && PEM_write_bio_X509(bio, cert_.get()), "test certificate: PEM");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  std::string out(data, size_t(size));
  BIO_free(bio);
  return out;
}

std::string TestCertificate::key_pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  check(bio && PEM_write_bio_PrivateKey(bio, key_.get(), nullptr, nullptr, 0, nullptr, nullptr),
        "test certificate: key PEM");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  std::string out(data, size_t(size));
  BIO_free(bio);
  return out;
}

std::array<uint8_t, 32> sha256(base::ByteView bytes) {
  std::array<uint8_t, 32> out{};
  SHA256(bytes.data(), bytes.size(), out.data());
  return out;
}

}  // namespace http::testing
