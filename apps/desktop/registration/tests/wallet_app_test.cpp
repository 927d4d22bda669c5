/*
 * Tests the search for the wallet program and its start. The search runs over a temporary tree
 * whose files and directories stand for the places looked in. The start tests go through the real
 * environment variables and spawn, so each of them puts the environment back before it checks the
 * result.
 */
#include "app_lib/registration/wallet_app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "messenger_app/testing/profile_test_support.h"

namespace app_lib {
namespace {

namespace fs = std::filesystem;

// Parent directories are made first because the stream would not create them. The stream is a
// temporary, so the text is written and the file closed before the permissions change.
void write_file(const fs::path& path, std::string_view text, fs::perms perms) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  fs::permissions(path, perms);
}

constexpr auto kExecutable = fs::perms::owner_all;
constexpr auto kPlain = fs::perms::owner_read | fs::perms::owner_write;

// The framework builds a new fixture for each test, so each one starts with an empty directory.
class WalletProgram : public ::testing::Test {
 protected:
  fs::path at(std::string_view relative) const { return dir_.path() / relative; }
  messenger_app::testing::TempDir dir_;
};

TEST_F(WalletProgram, IsLookedForInTheEnvironmentThenBesideTheProgramThenOnThePath) {
  write_file(at("env/wallet"), "", kExecutable);
  write_file(at("app/tavrin-wallet-desktop"), "", kExecutable);
  write_file(at("bin2/tavrin-wallet-desktop"), "", kExecutable);
  fs::create_directories(at("bin1/tavrin-wallet-desktop"));  // a directory of that name
  const fs::path own = at("app/tavrin-messenger-desktop");
  const fs::path elsewhere = at("none/tavrin-messenger-desktop");
  // The leading colon makes an empty entry, "missing" does not exist and bin1 holds only a
  // directory of that name, so the search must pass all three to reach bin2.
  const std::string path = ":" + at("missing").string() + ":" + at("bin1").string() + ":" +
                           at("bin2").string();

  // The own path controls the second place: a wallet lies beside "app" but not beside "none", and
  // an empty path skips that place. The last two rows leave nothing to find.
  struct Case {
    std::optional<std::string> wallet_bin;
    fs::path own;
    std::string path_list;
    std::optional<fs::path> found;
  } cases[] = {
      {at("env/wallet").string(), own, path, at("env/wallet")},
      {"", own, path, at("app/tavrin-wallet-desktop")},
      {at("env/absent").string(), own, path, at("app/tavrin-wallet-desktop")},
      {std::nullopt, elsewhere, path, at("bin2/tavrin-wallet-desktop")},
      {std::nullopt, fs::path(), path, at("bin2/tavrin-wallet-desktop")},
      {std::nullopt, elsewhere, at("bin1").string(), std::nullopt},
      {std::nullopt, elsewhere, "", std::nullopt},
  };
  for (const auto& c : cases) {
    // Keeps unset apart from empty. The view points into the case's own string, which outlives the
    // call.
    std::optional<std::string_view> bin;
    if (c.wallet_bin) bin = *c.wallet_bin;
    EXPECT_EQ(find_wallet_program(bin, c.own, c.path_list), c.found)
        << c.wallet_bin.value_or("(unset)") << " | " << c.own << " | " << c.path_list;
  }
}

// The started program runs detached with its streams on /dev/null and no arguments.
TEST_F(WalletProgram, StartsTheProgramAndAnswersItsPath) {
  fs::path marker = at("started");
  // The script writes its argument count and the target of its standard output. $$ names the main
  // shell even inside the substitution, so the link read is the shell's own stream and not the
  // substitution's pipe. The rename at the end keeps the loop below from reading a half-written
  // line.
  write_file(at("wallet.sh"),
             "#!/bin/sh\nout=$(readlink /proc/$$/fd/1)\necho \"$# $out\" > '" + marker.string() +
                 ".tmp'\nmv '" + marker.string() + ".tmp' '" + marker.string() + "'\n",
             kExecutable);
  setenv("TAVRIN_WALLET_BIN", at("wallet.sh").c_str(), 1);
  auto started = open_wallet_app();
  // Unset before the assertion, which may leave the test early and would otherwise pass the
  // variable on to later tests.
  unsetenv("TAVRIN_WALLET_BIN");
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(*started, at("wallet.sh").string());
  // The program runs on its own, so its marker is polled for: 200 tries 10 ms apart, about two
  // seconds.
  for (int i = 0; i < 200; ++i) {
    std::ifstream in(marker);
    std::string line;
    if (std::getline(in, line)) {
      EXPECT_EQ(line, "0 /dev/null");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  FAIL() << "the wallet program did not run";
}

TEST_F(WalletProgram, RefusalsNameTheCase) {
  // The file exists but lacks the execute bit, so the search accepts it and the refusal comes from
  // the spawn.
  write_file(at("not-executable"), "#!/bin/sh\n", kPlain);
  setenv("TAVRIN_WALLET_BIN", at("not-executable").c_str(), 1);
  auto refused = open_wallet_app();
  EXPECT_EQ(refused.error(), at("not-executable").string() + ": Permission denied");

  setenv("TAVRIN_WALLET_BIN", "", 1);
  const char* saved = std::getenv("PATH");
  // Copied at once, because the setenv below may invalidate the pointer from getenv.
  std::string saved_path = saved ? saved : "";
  setenv("PATH", at("empty").c_str(), 1);
  auto missing = open_wallet_app();
  setenv("PATH", saved_path.c_str(), 1);
  unsetenv("TAVRIN_WALLET_BIN");
  // The test binary's own directory holds no wallet program.
  EXPECT_EQ(missing.error(), "wallet-not-installed");
}

}  // namespace
}  // namespace app_lib
