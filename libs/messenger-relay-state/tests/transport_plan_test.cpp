#include "messenger_relay_server/transport_plan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "http/testing/certificates.h"

namespace messenger_relay_server::tls_identity {
namespace {

using Kind = TransportKeyError::Kind;

const std::vector<std::string> kPlanNames = {"localhost", "127.0.0.1"};

class RelayTransportPlan : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("relay-plan-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    cert_path_ = (dir_ / "cert.pem").string();
    key_path_ = (dir_ / "key.pem").string();
    std::ofstream(cert_path_) << leaf_.pem() << authority_.pem();
    std::ofstream(key_path_) << "not read while planning";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  base::Result<TransportPlan, TransportKeyError> resolve(bool tls, std::optional<std::string> cert,
                                                         std::optional<std::string> key) {
    return resolve_transport_plan(tls, cert, key, stable_.view(), kPlanNames);
  }

  http::testing::TestCertificate leaf_ = http::testing::TestCertificate::make({});
  http::testing::TestCertificate authority_ =
      http::testing::TestCertificate::make({.authority = true});
  base::SecretBytes stable_ = generate_key_pkcs8().value();
  std::filesystem::path dir_;
  std::string cert_path_;
  std::string key_path_;
};

TEST_F(RelayTransportPlan, TableOfWishesAndPaths) {
  std::string missing = (dir_ / "missing.pem").string();
  struct Case {
    const char* what;
    bool tls;
    std::optional<std::string> cert;
    std::optional<std::string> key;
    size_t variant;  // 0 plain, 1 operator certificate, 2 self-signed
  };
  const Case cases[] = {
      {"TLS off", false, std::nullopt, std::nullopt, 0},
      {"TLS off ignores the paths", false, cert_path_, key_path_, 0},
      {"TLS off ignores a missing file", false, missing, key_path_, 0},
      {"both paths", true, cert_path_, key_path_, 1},
      {"no paths", true, std::nullopt, std::nullopt, 2},
      {"certificate only", true, cert_path_, std::nullopt, 2},
      {"key only", true, std::nullopt, key_path_, 2},
      {"empty certificate path", true, "", key_path_, 2},
      {"empty key path", true, missing, "", 2},
  };
  for (const auto& c : cases) {
    auto plan = resolve(c.tls, c.cert, c.key);
    ASSERT_TRUE(plan) << c.what << ": " << display(plan.error());
    EXPECT_EQ(plan->get().index(), c.variant) << c.what;
  }
}

TEST_F(RelayTransportPlan, EachPlanPresentsItsOwnKey) {
  auto plain = resolve(false, std::nullopt, std::nullopt).value();
  EXPECT_EQ(plain.label(), "PLAIN (TLS выключен)");
  EXPECT_TRUE(plain.presented_spki().value().empty());

  auto operator_plan = resolve(true, cert_path_, key_path_).value();
  EXPECT_EQ(operator_plan.label(), "сертификат оператора");
  const auto& chosen = std::get<OperatorCertificatePlan>(operator_plan.get());
  EXPECT_EQ(chosen.certificate_path, cert_path_);
  EXPECT_EQ(chosen.key_path, key_path_);
  EXPECT_EQ(chosen.certificate_der, leaf_.der());  // the first of the chain
  EXPECT_EQ(operator_plan.presented_spki().value(), leaf_.spki_der());

  auto self_signed = resolve(true, std::nullopt, std::nullopt).value();
  EXPECT_EQ(self_signed.label(), "самоподписанный на стабильном ключе");
  EXPECT_TRUE(std::get<SelfSignedPlan>(self_signed.get()).key_der == stable_);
  // A later start on the same key presents the same SPKI.
  auto again = resolve(true, std::nullopt, std::nullopt).value();
  EXPECT_EQ(again.presented_spki().value(), self_signed.presented_spki().value());
  auto other = resolve_transport_plan(true, {}, {}, generate_key_pkcs8()->view(), kPlanNames);
  EXPECT_NE(other->presented_spki().value(), self_signed.presented_spki().value());
}

TEST_F(RelayTransportPlan, RefusalsNameWhatFailed) {
  std::string missing = (dir_ / "missing.pem").string();
  std::string no_pem = (dir_ / "key-as-cert.pem").string();
  std::ofstream(no_pem) << "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";

  auto unreadable = resolve(true, missing, key_path_);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(display(unreadable.error()),
            "файл сертификата не прочитан: " + missing + ": No such file or directory");

  auto not_pem = resolve(true, no_pem, key_path_);
  ASSERT_FALSE(not_pem);
  EXPECT_EQ(display(not_pem.error()), "в PEM нет блока -----BEGIN CERTIFICATE-----");

  base::Bytes garbage = {1, 2, 3};
  auto bad_key = resolve_transport_plan(true, {}, {}, garbage, kPlanNames);
  ASSERT_FALSE(bad_key);
  EXPECT_EQ(bad_key.error().kind, Kind::CertificateGenerator);
}

}  // namespace
}  // namespace messenger_relay_server::tls_identity
