// The cloud backup commands against a real relay on loopback: upload from an unlocked profile,
// download into the state root, restore from there.
#include "app_lib/cloud_backup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app_lib/backup_commands.h"
#include "app_lib/unlock.h"
#include "backend_test_support.h"
#include "base/utf8.h"
#include "http/testing/handlers.h"
#include "messenger_app/registration/identity_root.h"
#include "messenger_relay_client/relay_client.h"
#include "relay_process.h"

namespace app_lib {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPassphrase = "correct horse battery";

class CloudBackups : public testing::AppFixture {
 protected:
  CloudBackups() {
    auto started = e2e::start_plain_relay();
    if (!started) {
      ADD_FAILURE() << "relay did not start";
      std::abort();
    }
    relay = std::move(*started);
    make_profile(root(), "private", testing::seed_of(1));
    EXPECT_TRUE(unlock(app, std::nullopt).has_value());
    testing::store_relay_settings(*state->lock()->db, PersistedSettings{.relay_url = relay.base});
  }

  static CloudUploadRequest upload(std::string password) {
    return {.password = std::move(password), .messages = true, .contacts = true};
  }
  // What the relay holds under the id of `passphrase`, asked directly.
  std::optional<base::Bytes> held_under(std::string_view passphrase) {
    auto client = messenger_relay_client::RelayClient::build(
        relay.base, messenger_relay_client::TransportConfig::direct());
    EXPECT_TRUE(client.has_value());
    auto id = messenger_app::registration::cloud_backup_id(base::as_bytes(passphrase));
    auto held = client->fetch_cloud_backup(id);
    EXPECT_TRUE(held.has_value());
    return held ? *held : std::nullopt;
  }

  e2e::PlainRelay relay;
};

TEST_F(CloudBackups, UploadsUnderThePassphraseAloneAndRestoresFromTheDownload) {
  ASSERT_TRUE(cloud_backup_upload(app, upload("  " + std::string(kPassphrase) + "\n")).has_value());
  auto first = held_under(kPassphrase);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(cloud_backup_upload(app, upload(std::string(kPassphrase))).has_value());
  auto second = held_under(kPassphrase);
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(*first, *second) << "the second upload replaces the first under the same id";

  auto path = cloud_backup_download_to_temp(app, " " + std::string(kPassphrase), relay.base + " ");
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(*path, cloud_restore_path(root()).string());
  struct stat info {};
  ASSERT_EQ(::stat(path->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(testing::file_text(*path), std::string(base::as_text(*second)));

  // A second download in this run writes the same file again.
  ASSERT_EQ(cloud_backup_download_to_temp(app, kPassphrase, relay.base).value_or(""), *path);

  auto restored = restore_profile(*state, *path, kPassphrase, "testnet");
  EXPECT_TRUE(restored.has_value()) << restored.error();
  EXPECT_FALSE(fs::exists(*path));
}

TEST_F(CloudBackups, RefusalsAnswerInTheOrderOfTheChecks) {
  struct Case {
    const char* what;
    CloudUploadRequest request;
    std::function<void()> before;
    std::string_view answer;
  } cases[] = {
      {"eleven characters inside spaces", upload("   elevenchars   "), [] {},
       kCloudPassphraseTooShort},
      {"the wallet", {.password = "twelve chars", .wallet = true}, [] {}, kCloudWalletRefused},
      {"no relay before the wallet",
       {.password = "twelve chars", .wallet = true},
       [this] { testing::store_relay_settings(*state->lock()->db, std::nullopt); },
       kCloudNoRelay},
      {"locked", upload("twelve chars"), [this] { lock(*state); }, "locked"},
  };
  for (auto& c : cases) {
    c.before();
    auto answer = cloud_backup_upload(app, c.request);
    ASSERT_FALSE(answer.has_value()) << c.what;
    EXPECT_EQ(answer.error(), c.answer) << c.what;
  }
  EXPECT_FALSE(held_under("twelve chars").has_value()) << "nothing refused reached the relay";
}

TEST_F(CloudBackups, TwelveCharactersAreEnough) {
  auto answer = cloud_backup_upload(app, upload(" 12 символов! "));
  EXPECT_TRUE(answer.has_value()) << answer.error();
  EXPECT_TRUE(held_under("12 символов!").has_value());
}

TEST_F(CloudBackups, DownloadsThatFindNothingAllSayNotFound) {
  ASSERT_TRUE(cloud_backup_upload(app, upload(std::string(kPassphrase))).has_value());
  EXPECT_EQ(cloud_backup_download_to_temp(app, "another passphrase", relay.base).error(),
            kCloudBackupNotFound);
  // A port nothing listens on once the relay is gone.
  std::string base = relay.base;
  relay.process.reset();
  EXPECT_EQ(cloud_backup_download_to_temp(app, kPassphrase, base).error(), kCloudBackupNotFound);
  EXPECT_EQ(cloud_backup_download_to_temp(app, kPassphrase, "  ").error(), kCloudRelayUrlMissing);
  EXPECT_FALSE(fs::exists(cloud_restore_path(root())));
}

// Without an open profile a download goes out directly, unless a locked profile lies in the
// active directory: its traffic may only leave through a proxy, and there is none, so the
// client is refused before anything is sent.
TEST_F(CloudBackups, ALockedProfileKeepsTheDownloadOffTheDirectRoute) {
  ASSERT_TRUE(cloud_backup_upload(app, upload(std::string(kPassphrase))).has_value());
  lock(*state);
  EXPECT_EQ(cloud_backup_download_to_temp(app, kPassphrase, relay.base).error(),
            "Relay(ProxyRequired)");

  messenger_app::testing::TempDir fresh;
  AppState empty(fresh.path(), fresh.path(), std::vector<fs::path>{fresh.path()}, keystore,
                 services.session(), services);
  auto path = cloud_backup_download_local(empty, kPassphrase, relay.base);
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(*path, cloud_restore_path(fresh.path()).string());
}

// An onion-only identity keeps its backups on its device, and fetches one only through the
// onion proxy (a SOCKS5 stand-in on loopback), never straight from the relay.
TEST_F(CloudBackups, AVazovoIdentityNeverUploadsAndDownloadsOnlyThroughTheOnionProxy) {
  ASSERT_TRUE(cloud_backup_upload(app, upload(std::string(kPassphrase))).has_value());
  const auto uploaded = held_under(kPassphrase);
  ASSERT_TRUE(uploaded.has_value());
  lock(*state);
  messenger_app::testing::TempDir other;
  make_profile(other.path(), "max", testing::seed_of(7));
  AppHandle handle = AppHandle::headless();
  auto shared =
      std::make_shared<AppState>(other.path(), other.path(), std::vector<fs::path>{other.path()},
                                 keystore, services.session(), services);
  handle.manage(shared);
  ASSERT_TRUE(unlock(handle, std::nullopt).has_value());
  auto answer = cloud_backup_upload_local(*shared, upload("another passphrase"));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), kCloudRefusedInPrivacyRoom);
  EXPECT_FALSE(held_under("another passphrase").has_value());

  EXPECT_EQ(cloud_backup_download_local(*shared, kPassphrase, relay.base).error(),
            "Relay(ProxyRequired)");
  auto asked = std::make_shared<http::testing::SocksLog>();
  const auto relay_port = uint16_t(std::stoi(relay.base.substr(relay.base.rfind(':') + 1)));
  http::testing::LoopbackServer proxy(
      http::testing::socks5_handler(asked, http::testing::relay_to(relay_port)));
  shared->lock()->arti.emplace("socks5h://127.0.0.1:" + std::to_string(proxy.port()), [] {});
  auto path = cloud_backup_download_local(*shared, kPassphrase, relay.base);
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(testing::file_text(*path), std::string(base::as_text(*uploaded)));
  ASSERT_EQ(asked->targets().size(), 1u);
  EXPECT_EQ(asked->targets()[0].port, relay_port);
  fs::remove(*path);
  shared->lock()->arti.reset();
  lock(*shared);
}

}  // namespace
}  // namespace app_lib
