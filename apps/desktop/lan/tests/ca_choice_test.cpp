// The CA choice: the shipped directories recorded once, the first usable shipped "ca.crt", and
// what apply_ca publishes for each kind of configured path, read back through the relay
// client's process setting.
#include "app_lib/lan/ca_choice.h"

#include <gtest/gtest.h>

#include "http/testing/certificates.h"
#include "lan_test_support.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_relay_client/tls_ca_file.h"

namespace app_lib::lan {
namespace {

namespace fs = std::filesystem;
namespace t = messenger_app::testing;
using testing::shipped;
using testing::write_text;

TEST(LanCaChoice, TheFirstRecordingOfTheShippedDirectoriesStays) {
  // shipped() has to run first, since it makes the recording that the next call then fails to
  // replace.
  const auto& dirs = shipped();
  set_bundled_dirs({"/elsewhere"});
  std::vector<fs::path> seen(bundled_dirs().begin(), bundled_dirs().end());
  EXPECT_EQ(seen, (std::vector<fs::path>{dirs.missing, dirs.first, dirs.second}));
}

TEST(LanCaChoice, TheShippedCaIsTheFirstThatReadsAsAPemCertificate) {
  const auto& dirs = shipped();
  const std::string pem = http::testing::TestCertificate::make({}).pem();
  // The directories are shared by the tests of this process, so each test empties them before use
  // and again at the end.
  dirs.clear();
  EXPECT_EQ(resolve_bundled_ca(), std::nullopt);

  write_text(dirs.second / "ca.crt", pem);
  EXPECT_EQ(resolve_bundled_ca(), dirs.second / "ca.crt");
  // Not a certificate, and not a file: both passed over.
  write_text(dirs.first / "ca.crt", "-----BEGIN CERTIFICATE-----\nnot base64\n");
  // The file opens like a PEM certificate but its body does not decode, so the header alone is not
  // enough and the search goes on to the second directory.
  EXPECT_EQ(resolve_bundled_ca(), dirs.second / "ca.crt");
  fs::remove(dirs.first / "ca.crt");
  // A directory named "ca.crt" exists but cannot be read as a certificate, so it must not end the
  // search either.
  fs::create_directories(dirs.first / "ca.crt");
  EXPECT_EQ(resolve_bundled_ca(), dirs.second / "ca.crt");

  fs::remove_all(dirs.first / "ca.crt");
  write_text(dirs.first / "ca.crt", pem);
  // Both directories now hold a usable file, and the order of recording decides.
  EXPECT_EQ(resolve_bundled_ca(), dirs.first / "ca.crt");
  dirs.clear();
}

TEST(LanCaChoice, ApplyCaPublishesTheConfiguredThenTheShippedFile) {
  const auto& dirs = shipped();
  t::TempDir own;
  const fs::path own_file = own.path() / "own.pem";
  write_text(own_file, "any bytes: existence is what counts");
  const fs::path shipped_ca = dirs.second / "ca.crt";
  const std::string missing = (own.path() / "gone.pem").string();
  // A marker set before each call. Finding it afterwards means apply_ca published nothing, which
  // could not be told from publishing an empty setting otherwise.
  constexpr std::string_view kBefore = "/set/before";

  // The configured path is trimmed and wins if it exists, whatever its content. Otherwise the
  // shipped file is taken. With no shipped file, a missing path is still published as configured,
  // while an empty one leaves the setting untouched.
  struct Case {
    std::string ca_path;
    bool shipped_ca;
    std::string published;
  } cases[] = {
      {own_file.string(), false, own_file.string()},
      {own_file.string(), true, own_file.string()},
      {"  " + own_file.string() + "\n", true, own_file.string()},
      {own.path().string(), true, own.path().string()},  // an existing entry, not a file
      {missing, true, shipped_ca.string()},
      {missing, false, missing},
      {"", true, shipped_ca.string()},
      {" \t ", true, shipped_ca.string()},
      {"", false, std::string(kBefore)},
  };
  for (const auto& c : cases) {
    // Removes the certificate of the case before, so `shipped_ca` alone decides whether one is
    // there.
    dirs.clear();
    if (c.shipped_ca) write_text(shipped_ca, http::testing::TestCertificate::make({}).pem());
    messenger_relay_client::set_tls_ca_file(std::string(kBefore));
    apply_ca(messenger_app::face::core_session(),
             LanConfig{"https://reg.example", "k", c.ca_path, ""});
    EXPECT_EQ(messenger_relay_client::tls_ca_file(), c.published)
        << "'" << c.ca_path << "' shipped=" << c.shipped_ca;
  }
  dirs.clear();
}

}  // namespace
}  // namespace app_lib::lan
