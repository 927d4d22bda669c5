#include "messenger_relay_server/tls_identity.h"

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "http/testing/certificates.h"

namespace messenger_relay_server::tls_identity {
namespace {

using Kind = TransportKeyError::Kind;
using http::testing::CertificateSpec;
using http::testing::TestCertificate;

const std::vector<std::string> kNames = {"localhost", "127.0.0.1"};

std::shared_ptr<EVP_PKEY> key_from_pkcs8(base::ByteView der) {
  const unsigned char* at = der.data();
  EVP_PKEY* key = d2i_PrivateKey(EVP_PKEY_EC, nullptr, &at, long(der.size()));
  return {key, EVP_PKEY_free};
}

base::Bytes spki_of(EVP_PKEY* key) {
  unsigned char* buffer = nullptr;
  int size = i2d_PUBKEY(key, &buffer);
  base::Bytes out(buffer, buffer + size);
  OPENSSL_free(buffer);
  return out;
}

std::shared_ptr<X509> parse_certificate(base::ByteView der) {
  const unsigned char* at = der.data();
  return {d2i_X509(nullptr, &at, long(der.size())), X509_free};
}

// A DER element with a minimal length.
base::Bytes tlv(uint8_t tag, const base::Bytes& content) {
  base::Bytes out = {tag};
  size_t n = content.size();
  if (n < 0x80) {
    out.push_back(uint8_t(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, uint8_t(n)});
  } else {
    out.insert(out.end(), {0x82, uint8_t(n >> 8), uint8_t(n)});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

base::Bytes cat(std::initializer_list<base::Bytes> parts) {
  base::Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(RelayTlsIdentity, GeneratedKeyIsAP256Pkcs8Key) {
  auto der = generate_key_pkcs8();
  ASSERT_TRUE(der);
  auto key = key_from_pkcs8(der->view());
  ASSERT_TRUE(key);
  char curve[32] = {};
  size_t length = 0;
  ASSERT_TRUE(EVP_PKEY_get_utf8_string_param(key.get(), "group", curve, sizeof curve, &length));
  EXPECT_STREQ(curve, "prime256v1");
  // PrivateKeyInfo: a SEQUENCE starting with version 0 and the id-ecPublicKey algorithm.
  EXPECT_EQ(der->view()[0], 0x30);
  EXPECT_FALSE(*generate_key_pkcs8() == *der);
}

TEST(RelayTlsIdentity, SelfSignedCertificateCarriesTheNamesAndTheStableKey) {
  auto der = generate_key_pkcs8().value();
  std::vector<std::string> names = {"localhost", "127.0.0.1", "::1", "relay.example"};
  auto made = self_signed_with_key(der.view(), names);
  ASSERT_TRUE(made) << display(made.error());
  EXPECT_TRUE(made->key_der == der);

  auto cert = parse_certificate(made->certificate_der);
  ASSERT_TRUE(cert);
  auto key = key_from_pkcs8(der.view());
  EXPECT_EQ(X509_verify(cert.get(), key.get()), 1);
  EXPECT_EQ(X509_get_version(cert.get()), X509_VERSION_3);

  auto* sans = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr));
  ASSERT_TRUE(sans);
  ASSERT_EQ(sk_GENERAL_NAME_num(sans), 4);
  auto entry = [&](int i) { return sk_GENERAL_NAME_value(sans, i); };
  auto text = [](ASN1_STRING* s) {
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                       size_t(ASN1_STRING_length(s)));
  };
  EXPECT_EQ(entry(0)->type, GEN_DNS);
  EXPECT_EQ(text(entry(0)->d.dNSName), "localhost");
  EXPECT_EQ(entry(1)->type, GEN_IPADD);
  EXPECT_EQ(text(entry(1)->d.iPAddress), std::string("\x7f\x00\x00\x01", 4));
  EXPECT_EQ(entry(2)->type, GEN_IPADD);
  EXPECT_EQ(ASN1_STRING_length(entry(2)->d.iPAddress), 16);
  EXPECT_EQ(entry(3)->type, GEN_DNS);
  GENERAL_NAMES_free(sans);

  // Every certificate on the key presents the key's own SPKI.
  auto spki = spki_from_certificate_der(made->certificate_der);
  ASSERT_TRUE(spki);
  EXPECT_EQ(*spki, spki_of(key.get()));
  auto second = self_signed_with_key(der.view(), kNames);
  EXPECT_NE(second->certificate_der, made->certificate_der);
  EXPECT_EQ(spki_from_certificate_der(second->certificate_der).value(), *spki);
}

TEST(RelayTlsIdentity, SelfSignedRefusesAnUnusableKeyOrName) {
  auto der = generate_key_pkcs8().value();
  base::Bytes garbage = {0x30, 0x03, 0x02, 0x01, 0x00};
  auto bad_key = self_signed_with_key(garbage, kNames);
  ASSERT_FALSE(bad_key);
  EXPECT_EQ(bad_key.error().kind, Kind::CertificateGenerator);
  EXPECT_EQ(display(bad_key.error()).find("генератор сертификата: ключ не принят: "), 0u);

  std::vector<std::string> bad_names = {"localhost", "not a name"};
  auto bad_name = self_signed_with_key(der.view(), bad_names);
  ASSERT_FALSE(bad_name);
  EXPECT_EQ(bad_name.error().kind, Kind::CertificateGenerator);
}

TEST(RelayTlsIdentity, PemGivesTheFirstCertificateOrItsRefusal) {
  auto leaf = TestCertificate::make({});
  auto authority = TestCertificate::make({.authority = true});
  std::string pem = leaf.pem();
  std::string body = pem.substr(28, pem.find("-----END") - 28);
  std::string crlf;
  for (char c : body) crlf += c == '\n' ? std::string("\r\n    ") : std::string(1, c);

  struct Case {
    const char* what;
    std::string pem;
    std::optional<Kind> error;
  };
  const Case cases[] = {
      {"plain", pem, std::nullopt},
      {"chain", "subject=leaf\n" + pem + authority.pem(), std::nullopt},
      {"windows line ends, indented",
       "-----BEGIN CERTIFICATE-----\r\n    " + crlf + "-----END CERTIFICATE-----\r\n",
       std::nullopt},
      {"no markers", "hello", Kind::NoPemCertificate},
      {"END before BEGIN only", "-----END CERTIFICATE-----\n-----BEGIN CERTIFICATE-----\nAAAA\n",
       Kind::NoPemCertificate},
      {"other block", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n",
       Kind::NoPemCertificate},
      {"empty body", "-----BEGIN CERTIFICATE----------END CERTIFICATE-----", Kind::BadPemBase64},
      {"blank body", "-----BEGIN CERTIFICATE-----\n \n-----END CERTIFICATE-----",
       Kind::BadPemBase64},
      {"stray asterisk", "-----BEGIN CERTIFICATE-----\nMII*\n-----END CERTIFICATE-----",
       Kind::BadPemBase64},
      {"text after padding", "-----BEGIN CERTIFICATE-----\nAA==AA\n-----END CERTIFICATE-----",
       Kind::BadPemBase64},
  };
  for (const auto& c : cases) {
    auto der = certificate_der_from_pem(c.pem);
    if (c.error) {
      ASSERT_FALSE(der) << c.what;
      EXPECT_EQ(der.error().kind, *c.error) << c.what;
    } else {
      ASSERT_TRUE(der) << c.what << ": " << display(der.error());
      EXPECT_EQ(*der, leaf.der()) << c.what;
    }
  }
  // Padding is not counted; the bits of an incomplete group are dropped.
  EXPECT_EQ(certificate_der_from_pem("-----BEGIN CERTIFICATE-----AAB====\n"
                                     "-----END CERTIFICATE-----")
                .value(),
            (base::Bytes{0x00, 0x00}));
}

TEST(RelayTlsIdentity, ReadTlvTakesShortAndLongLengthsThatFit) {
  struct Case {
    const char* what;
    base::Bytes input;
    std::optional<size_t> header;  // nothing: refused
    size_t content = 0;
  };
  const Case cases[] = {
      {"short", {0x04, 0x02, 0xAA, 0xBB, 0xCC}, 2, 2},
      {"empty content", {0x05, 0x00}, 2, 0},
      {"one length byte", cat({{0x04, 0x81, 0x03}, base::Bytes(3, 1)}), 3, 3},
      {"non-minimal length", {0x04, 0x82, 0x00, 0x01, 0xAA}, 4, 1},
      {"four length bytes", {0x04, 0x84, 0x00, 0x00, 0x00, 0x00}, 6, 0},
      {"one byte", {0x04}, std::nullopt},
      {"indefinite", {0x30, 0x80, 0x00, 0x00}, std::nullopt},
      {"five length bytes", {0x04, 0x85, 0, 0, 0, 0, 0}, std::nullopt},
      {"length bytes missing", {0x04, 0x82, 0x00}, std::nullopt},
      {"content past the end", {0x04, 0x03, 0xAA, 0xBB}, std::nullopt},
      {"huge length", {0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto element = read_tlv(c.input);
    if (!c.header) {
      EXPECT_FALSE(element) << c.what;
      continue;
    }
    ASSERT_TRUE(element) << c.what;
    EXPECT_EQ(element->tag, c.input[0]) << c.what;
    EXPECT_EQ(element->content.size(), c.content) << c.what;
    EXPECT_EQ(element->content.data(), c.input.data() + *c.header) << c.what;
    EXPECT_EQ(element->whole.size(), *c.header + c.content) << c.what;
    EXPECT_EQ(element->rest.size(), c.input.size() - *c.header - c.content) << c.what;
  }
}

TEST(RelayTlsIdentity, SpkiIsFoundInRealCertificates) {
  auto v3 = TestCertificate::make({.ip_address = "127.0.0.1"});
  auto v1 = TestCertificate::make({.version1 = true});
  auto long_form = v3.with_non_minimal_length();
  for (const auto* cert : {&v3, &v1, &long_form}) {
    auto spki = spki_from_certificate_der(cert->der());
    ASSERT_TRUE(spki) << display(spki.error());
    EXPECT_EQ(*spki, cert->spki_der());
  }
}

TEST(RelayTlsIdentity, SpkiWalkRefusesWhatIsNoCertificate) {
  base::Bytes spki = tlv(0x30, cat({tlv(0x30, {0x06, 0x01, 0x2A}), tlv(0x03, {0x00, 0x04})}));
  base::Bytes version = tlv(0xA0, tlv(0x02, {0x02}));
  base::Bytes serial = tlv(0x02, {0x01});
  base::Bytes algorithm = tlv(0x30, {0x06, 0x01, 0x2A});
  base::Bytes name = tlv(0x30, tlv(0x31, tlv(0x30, {0x06, 0x01, 0x03, 0x0C, 0x01, 'a'})));
  base::Bytes time = tlv(0x17, base::Bytes(13, '0'));
  base::Bytes validity = tlv(0x30, cat({time, time}));
  auto certificate = [&](const base::Bytes& tbs_content) {
    return tlv(0x30, cat({tlv(0x30, tbs_content), algorithm, tlv(0x03, {0x00, 0x01})}));
  };
  base::Bytes fields = cat({serial, algorithm, name, validity, name});
  base::Bytes good = certificate(cat({version, fields, spki}));
  base::Bytes no_version = certificate(cat({fields, spki}));

  base::Bytes trailing = good;
  trailing.push_back(0x00);
  base::Bytes outer_set = good;
  outer_set[0] = 0x31;
  base::Bytes tbs_set = good;
  tbs_set[good[1] < 0x80 ? 2 : 2 + (good[1] & 0x7F)] = 0x31;
  base::Bytes spki_set = certificate(cat({version, fields, tlv(0x31, spki)}));
  // The issuer announces more content than the tbsCertificate holds.
  base::Bytes cut_issuer =
      certificate(cat({version, serial, algorithm, base::Bytes{0x30, 0x40, 0x31}}));
  base::Bytes no_room_after_subject = certificate(cat({version, fields}));
  base::Bytes indefinite = {0x30, 0x80, 0x00, 0x00};

  struct Case {
    const char* what;
    base::Bytes der;
    std::optional<Kind> error;
  };
  const Case cases[] = {
      {"good", good, std::nullopt},
      {"no version element", no_version, std::nullopt},
      {"extra byte after the certificate", trailing, Kind::NotX509Certificate},
      {"outer not a SEQUENCE", outer_set, Kind::NotX509Certificate},
      {"tbsCertificate not a SEQUENCE", tbs_set, Kind::NotX509Certificate},
      {"SPKI not a SEQUENCE", spki_set, Kind::NotX509Certificate},
      {"cut inside the issuer", cut_issuer, Kind::TruncatedBeforeSpki},
      {"nothing after the subject", no_room_after_subject, Kind::TruncatedBeforeSpki},
      {"indefinite length", indefinite, Kind::TruncatedBeforeSpki},
      {"empty", {}, Kind::TruncatedBeforeSpki},
  };
  for (const auto& c : cases) {
    auto found = spki_from_certificate_der(c.der);
    if (c.error) {
      ASSERT_FALSE(found) << c.what;
      EXPECT_EQ(found.error().kind, *c.error) << c.what;
    } else {
      ASSERT_TRUE(found) << c.what << ": " << display(found.error());
      EXPECT_EQ(*found, spki) << c.what;
    }
  }
}

TEST(RelayTlsIdentity, DeclaredSpkiIsHexWithWhiteSpaceAnywhere) {
  EXPECT_EQ(
      parse_declared_spki("30 59\n30\t13 06 07\r\n2A8648CE3D0201").value(),
      (base::Bytes{0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01}));
  // U+00A0 and U+3000 are white space too.
  EXPECT_EQ(parse_declared_spki("ab\xC2\xA0"
                                "cd\xE3\x80\x80"
                                "ef")
                .value(),
            (base::Bytes{0xAB, 0xCD, 0xEF}));
  for (std::string text : {"abc", "zz", "", "  \n", "a\xC3\xA9", "0x30"}) {
    auto parsed = parse_declared_spki(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), (TransportKeyError{Kind::BadDeclaredSpkiHex, text}));
  }
  EXPECT_EQ(display(parse_declared_spki("abc").error()),
            "TAVRIN_RELAY_TLS_SPKI не разбирается как hex: abc. Ожидается DER "
            "SubjectPublicKeyInfo в hex — то, что печатает `openssl x509 -in cert.pem -pubkey "
            "-noout | openssl pkey -pubin -outform DER | xxd -p -c 999`");
}

}  // namespace
}  // namespace messenger_relay_server::tls_identity
