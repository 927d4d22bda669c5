/*
 * Checks where the relay's issuer key file is looked for and what loading or creating it does on
 * disk. The path test varies two environment variables and reads no file. The other two tests pass
 * explicit paths under a scratch directory to load_or_create_issuer_at: one calls it twice on the
 * same path, so that the first call creates the key and the second has to load it, and the other
 * gives it paths that must fail and then looks at what is left on disk.
 */
#include "messenger_relay_server/issuer_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "messenger_relay_server/testing/env_guard.h"

namespace messenger_relay_server {
namespace {

class RelayIssuerKey : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // directory. Process ids get reused, so a directory left by an earlier run is removed before a
    // new one is made.
    dir_ = std::filesystem::temp_directory_path() /
           ("relay-issuer-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  EnvGuard env_;
  std::filesystem::path dir_;
};

TEST_F(RelayIssuerKey, PathComesFromTheTokenKeyElseBesideTheDatabase) {
  struct Case {
    const char* what;
    std::optional<std::string> token_key;
    std::optional<std::string> db;
    std::optional<std::string> path;
  };
  // The database path supplies only its directory: /var/lib/relay/relay.db gives
  // /var/lib/relay/issuer.key. A bare relay.db has no directory part and gives no path, and an
  // empty token key counts as unset.
  const Case cases[] = {
      {"neither", std::nullopt, std::nullopt, std::nullopt},
      {"token key", "/keys/issuer.der", std::nullopt, "/keys/issuer.der"},
      {"token key wins", "/keys/issuer.der", "/var/lib/relay/relay.db", "/keys/issuer.der"},
      {"beside the database", std::nullopt, "/var/lib/relay/relay.db", "/var/lib/relay/issuer.key"},
      {"empty token key", "", "/var/lib/relay/relay.db", "/var/lib/relay/issuer.key"},
      {"bare database name", std::nullopt, "relay.db", std::nullopt},
      {"empty database path", std::nullopt, "", std::nullopt},
  };
  for (const auto& c : cases) {
    // The rows share one guard, so both variables are cleared first; otherwise a token key from an
    // earlier row would still win in a later one.
    env_.unset("TAVRIN_RELAY_TOKEN_KEY");
    env_.unset("TAVRIN_RELAY_DB");
    if (c.token_key) env_.set("TAVRIN_RELAY_TOKEN_KEY", *c.token_key);
    if (c.db) env_.set("TAVRIN_RELAY_DB", *c.db);
    EXPECT_EQ(issuer_key_path(), c.path) << c.what;
  }
}

TEST_F(RelayIssuerKey, MissingFileIsCreatedPrivateWholeAndLoadedAgain) {
  auto path = (dir_ / "issuer.key").string();
  auto created = load_or_create_issuer_at(path);
  ASSERT_TRUE(created) << created.error();

  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  // The mask 07777 drops the file type but keeps the setuid, setgid and sticky bits, so none of
  // those may be set either.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  // Nothing but the key itself is left in the directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);

  auto der = contents(path);
  auto parsed = messenger_tokens::Issuer::from_secret_der(base::as_bytes(der));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed->public_der(), *created->public_der());

  auto loaded = load_or_create_issuer_at(path);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded->public_der(), *created->public_der());
  // Unchanged bytes show that the second call read the key and did not write a new one.
  EXPECT_EQ(contents(path), der);
}

TEST_F(RelayIssuerKey, FilesThatCannotBeUsedRefuseStartAndStayAsTheyAre) {
  auto garbage = (dir_ / "garbage.key").string();
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // loader opens the file.
  std::ofstream(garbage) << "not a key";
  auto directory = (dir_ / "a-directory").string();
  std::filesystem::create_directories(directory);
  // The parent directory does not exist. The loader has to report that and not create it, which
  // the last check of the test confirms.
  auto nowhere = (dir_ / "missing" / "issuer.key").string();
  auto huge = (dir_ / "huge.key").string();
  // 2 << 20 is 2097152 bytes, a file far larger than a key, and it must end in the same error as
  // the short garbage.
  std::ofstream(huge) << std::string(2 << 20, '\x30');

  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {garbage,
       "issuer key " + garbage + " cannot be parsed; refusing startup; file left unchanged"},
      {huge, "issuer key " + huge + " cannot be parsed; refusing startup; file left unchanged"},
      {directory, "cannot read issuer key " + directory + ": Is a directory; refusing startup"},
      {nowhere,
       "cannot create issuer key " + nowhere + ": No such file or directory; refusing startup"},
  };
  for (const auto& c : cases) {
    auto loaded = load_or_create_issuer_at(c.path);
    ASSERT_FALSE(loaded) << c.path;
    EXPECT_EQ(loaded.error(), c.error);
  }
  EXPECT_EQ(contents(garbage), "not a key");
  EXPECT_TRUE(std::filesystem::is_directory(directory));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
}

}  // namespace
}  // namespace messenger_relay_server
