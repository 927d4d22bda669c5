// The root the registry's client trusts beside the system roots: the configured CA file, then
// the shipped one, with what is told on standard error. (The core's source client trusting the
// root it is given is tested beside it.)
#include <gtest/gtest.h>

#include <sstream>

#include "app_lib/lan/ca_choice.h"
#include "http/testing/certificates.h"
#include "lan_test_support.h"

namespace app_lib::lan {
namespace {

using testing::shipped;
using testing::write_text;
namespace ht = http::testing;
namespace fs = std::filesystem;

// Capture runs from construction to take(), which ends it, so take() is called once per object.
// GoogleTest allows one stderr capture at a time, hence a fresh object for each case.
struct StderrLines {
  StderrLines() { ::testing::internal::CaptureStderr(); }
  std::vector<std::string> take() {
    std::vector<std::string> lines;
    std::istringstream text(::testing::internal::GetCapturedStderr());
    // getline drops the newline and yields nothing after the last one: "a\n" gives one line, and
    // empty output gives an empty vector.
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }
};

// The two authorities have different PEM texts, so the returned text shows which file was chosen.
TEST(LanRegistryCa, TheRegistryTrustsTheConfiguredThenTheShippedCa) {
  const auto& dirs = shipped();
  const std::string authority =
      ht::TestCertificate::make({.common_name = "Test Root", .authority = true}).pem();
  const std::string other =
      ht::TestCertificate::make({.common_name = "Other Root", .authority = true}).pem();
  messenger_app::testing::TempDir own;
  const fs::path own_ca = own.path() / "own.pem";
  const fs::path other_ca = own.path() / "other.pem";
  const fs::path not_pem = own.path() / "not.pem";
  // Never written, so this path names a file that does not exist.
  const fs::path missing = own.path() / "gone.pem";
  write_text(own_ca, authority);
  write_text(other_ca, other);
  write_text(not_pem, "not a certificate");
  const fs::path shipped_ca = dirs.first / "ca.crt";

  struct Case {
    const char* name;
    // Surrounding white space is ignored: the first case wraps the path in two spaces and a
    // newline and still gets that file. A blank value counts as unset and prints nothing, unlike a
    // path that cannot be used.
    std::string ca_path;
    bool shipped;  // the shipped directories hold the authority's "ca.crt"
    // Empty when neither file gives a root.
    std::optional<std::string> root;
    std::vector<std::string> lines;
  } cases[] = {
      {"configured PEM", "  " + own_ca.string() + "\n", false, authority, {}},
      {"configured PEM wins over the shipped file", other_ca.string(), true, other, {}},
      {"configured non-PEM, shipped file",
       not_pem.string(),
       true,
       authority,
       {"[lan] configured CA missing/unreadable (" + not_pem.string() + ") → using bundled CA (" +
        shipped_ca.string() + ")"}},
      {"configured missing, no shipped file",
       missing.string(),
       false,
       std::nullopt,
       {"[lan] configured CA missing/unreadable (" + missing.string() +
        ") and no bundled CA found → TLS will fail closed (no cleartext)"}},
      {"blank, shipped file", " ", true, authority, {}},
      {"blank, no shipped file", "", false, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    // The shipped directories are shared, so a "ca.crt" from the previous case would otherwise
    // answer for this one.
    dirs.clear();
    if (c.shipped) write_text(shipped_ca, authority);
    // Must exist before the call below, or its messages would escape the capture.
    StderrLines err;
    EXPECT_EQ(registry_ca_text({.ca_path = c.ca_path}), c.root) << c.name;
    EXPECT_EQ(err.take(), c.lines) << c.name;
  }
  dirs.clear();
}

}  // namespace
}  // namespace app_lib::lan
