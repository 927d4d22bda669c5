// Keys and X.509 certificates made on the fly for TLS tests: P-256 keys, self-signed or
// issued by a test authority. Plain values; any thread.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/result.h"

namespace http::testing {

struct CertificateSpec {
  std::string common_name = "relay.test";
  std::optional<std::string> ip_address;  // a subjectAltName IP entry
  bool version1 = false;                  // no explicit version, no extensions
  bool authority = false;                 // basicConstraints CA:TRUE
};

class TestCertificate {
 public:
  // A new key and a certificate for it, self-signed or signed by `issuer`.
  static TestCertificate make(const CertificateSpec& wanted, const TestCertificate* issuer = nullptr);

  // The same certificate and key with the tbsCertificate length in a longer form than DER
  // allows, which OpenSSL still reads and sends on unchanged.
  TestCertificate with_non_minimal_length() const;

  EVP_PKEY* key() const { return key_.get(); }
  X509* cert() const { return cert_.get(); }
  base::Bytes der() const;
  base::Bytes spki_der() const;
  std::string pem() const;
  // The private key as PKCS#8 PEM.
  std::string key_pem() const;

 private:
  struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  };
  struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
  };
  std::shared_ptr<EVP_PKEY> key_;
  std::shared_ptr<X509> cert_;
};

// SHA-256 of the bytes, computed with OpenSSL.
std::array<uint8_t, 32> sha256(base::ByteView bytes);

}  // namespace http::testing
