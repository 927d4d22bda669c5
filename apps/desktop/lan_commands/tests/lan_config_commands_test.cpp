// The configuration commands and the relay-list sync on real vault profiles (with and without a
// payment password) and their standby identities, a loopback relay standing in for each
// registry.
#include "app_lib/lan_commands/lan_config_commands.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <mutex>

#include "app_lib/lan_commands/mailbox_commands.h"
#include "backend_test_support.h"
#include "base/encoding.h"
#include "base/utf8.h"
#include "core_crypto/testing/fixed_keys.h"
#include "http/testing/certificates.h"
#include "messenger_app/face/core_session.h"
#include "messenger_relay_client/testing/fake_relay.h"

namespace app_lib {
namespace {

// The core's own session, which the LAN functions are handed.
messenger_app::face::Session& core() { return messenger_app::face::core_session(); }

using messenger_relay_client::testing::FakeAnswer;
using messenger_relay_client::testing::FakeRelay;
using messenger_relay_client::testing::SeenRequest;

constexpr std::string_view kRepin =
    "смена привязанного Foundation Root требует повторной аутентификации";

std::string root_hex(uint8_t fill) {
  return base::to_hex(core_crypto::testing::filled_key(fill).public_key_bytes());
}

std::string upper(std::string text) {
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The active profile "default" (with the payment password "pw" unless made without one) and
// two standby identities, one of them closed.
class LanConfigCommands : public testing::AppFixture {
 protected:
  void open(messenger_app::face::Password password = "pw") {
    auto made = make_profile(root(), "private", testing::seed_of(1), password);
    auto backend = state->lock();
    backend->db.emplace(std::move(made.db));
    for (uint8_t i = 0; i < 2; ++i) {
      StandbySession& session = backend->standby.emplace_back();
      session.id = "s" + std::to_string(i);
      session.dir = root() / "standby" / session.id;
      if (i == 0) session.db.emplace(std::move(make_profile(session.dir, "private",
                                                            testing::seed_of(10 + i)).db));
    }
  }
  messenger_app::face::Profile& standby_db() { return *state->lock()->standby[0].db; }
  lan::LanConfig active_record() { return lan::load_cfg(core(), *state->lock()->db); }

  base::Result<void, std::string> configure(std::string url, std::string key,
                                            std::optional<std::string> password = std::nullopt,
                                            std::string ca = "", std::string network = "") {
    return lan_configure(app, url, key, ca, network, password);
  }

  FakeRelay registry{FakeAnswer{.status = 503}};
};

TEST_F(LanConfigCommands, ARootKeyChangeNeedsThePaymentPasswordAndNothingElseDoes) {
  open();
  const std::string pinned = root_hex(1);
  ASSERT_TRUE(configure(registry.base(), pinned));
  ASSERT_EQ(lan::load_cfg(core(), standby_db()).root_pubkey_hex, pinned);
  const size_t asked = registry.requests().size();
  EXPECT_EQ(asked, 1u);  // the standby identity refreshed; the active one not

  struct Case {
    const char* name;
    std::string key;
    std::optional<std::string> password;
    std::optional<std::string> refusal;
  } cases[] = {
      {"the same key in capitals with blanks", "  " + upper(pinned) + "\n",
       std::nullopt, std::nullopt},
      {"another key without the password", root_hex(2), std::nullopt, std::string(kRepin)},
      {"another key with a wrong password", root_hex(2), "pw ", std::string(kRepin)},
      {"another key with an empty password", root_hex(2), "", std::string(kRepin)},
      {"another key with the password", root_hex(2), "pw", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const lan::LanConfig before = active_record();
    const lan::LanConfig standby_before = lan::load_cfg(core(), standby_db());
    auto answer = configure(registry.base(), c.key, c.password);
    if (c.refusal) {
      EXPECT_EQ(answer.error(), *c.refusal);
      EXPECT_EQ(active_record(), before);
      EXPECT_EQ(lan::load_cfg(core(), standby_db()), standby_before);
    } else {
      EXPECT_TRUE(answer) << answer.error();
      EXPECT_EQ(active_record().root_pubkey_hex, std::string(base::trim(c.key)));
      EXPECT_EQ(lan::load_cfg(core(), standby_db()).root_pubkey_hex,
                std::string(base::trim(c.key)));
    }
  }
}

TEST_F(LanConfigCommands, AProfileWithoutAPasswordChangesItsKeyFreely) {
  open(std::nullopt);
  ASSERT_TRUE(configure(registry.base(), root_hex(1)));
  EXPECT_TRUE(configure(registry.base(), root_hex(2)));
  EXPECT_EQ(active_record().root_pubkey_hex, root_hex(2));
}

TEST_F(LanConfigCommands, TheRecordsChecksKeyTextsFirstAndTheUrlRules) {
  // Without a payment password every new key passes the re-pin rule and meets the record's own
  // checks.
  open(std::nullopt);
  const std::string key = root_hex(1);
  const std::string not_a_point(64, 'f');
  constexpr std::string_view kKeyLength = "root pubkey must be 64 hex chars";
  constexpr std::string_view kNotEd25519 = "root pubkey is not a valid Ed25519 public key";
  constexpr std::string_view kUrl =
      "registry URL must be https:// (http allowed only for loopback)";
  struct Case {
    std::string url;
    std::string key;
    std::optional<std::string_view> refusal;
  } cases[] = {
      {"http://localhost:8080", key, std::nullopt},
      {"http://LOCALHOST:8080", key, std::nullopt},
      {"http://user@127.0.0.5:9000/path", key, std::nullopt},
      {"http://[::1]:8080", key, std::nullopt},
      {"https://registry.example", key, std::nullopt},
      {"https://", key, std::nullopt},
      {"http://10.0.0.1", key, kUrl},
      {"http://localhost.evil.example", key, kUrl},
      {"HTTPS://registry.example", key, kUrl},
      {"ftp://registry.example", key, kUrl},
      {"", key, kUrl},
      {"https://registry.example", key.substr(1), kKeyLength},
      {"https://registry.example", key + "0", kKeyLength},
      {"https://registry.example", std::string(63, 'a') + "g", kKeyLength},
      {"https://registry.example", not_a_point, kNotEd25519},
      {"ftp://registry.example", key.substr(1), kKeyLength},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " " + c.key);
    const lan::LanConfig before = active_record();
    auto answer = configure(c.url, c.key);
    if (c.refusal) {
      EXPECT_EQ(answer.error(), *c.refusal);
      EXPECT_EQ(active_record(), before);
    } else {
      EXPECT_TRUE(answer) << answer.error();
    }
  }
  // Empty CA path and network are stored empty.
  ASSERT_TRUE(configure("https://registry.example", key, std::nullopt, "", ""));
  EXPECT_EQ(active_record(), (lan::LanConfig{.registry_url = "https://registry.example",
                                             .root_pubkey_hex = key}));
}

// The CA path names a file of PEM certificates or nothing: a text file, a key, a directory, a
// missing file and a cut path are refused and the record stays as it was.
TEST_F(LanConfigCommands, TheCaFileMustHoldPemCertificates) {
  open(std::nullopt);
  const std::string key = root_hex(1);
  const auto certificate = http::testing::TestCertificate::make({.authority = true});
  auto file = [&](std::string name, std::string content) {
    auto path = root() / name;
    std::ofstream(path) << content;
    return path.string();
  };
  const std::string ca = file("ca.pem", certificate.pem());
  struct Case {
    std::string path;
    bool accepted;
  } cases[] = {
      {"", true},
      {ca, true},
      {file("x.pem", "just some notes\n"), false},
      {file("key.pem", certificate.key_pem()), false},
      {root().string(), false},
      {(root() / "missing.pem").string(), false},
      {ca + std::string("\0", 1) + "x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const lan::LanConfig before = active_record();
    auto answer = configure(registry.base(), key, std::nullopt, c.path);
    if (c.accepted) {
      EXPECT_TRUE(answer) << answer.error();
      EXPECT_EQ(active_record().ca_path, c.path);
    } else {
      EXPECT_EQ(answer.error(), kCaFileNotCertificates);
      EXPECT_EQ(active_record(), before);
    }
  }
}

TEST_F(LanConfigCommands, LockedCommandsAnswerLockedAndLeaveTheStandbysAlone) {
  // The active store closed, an open standby with a registry, shipped defaults at hand.
  open();
  ASSERT_TRUE(lan::configure(core(), standby_db(), registry.base(), root_hex(1), "", ""));
  state->lock()->db.reset();
  testing::write_text(root() / "lan-defaults.json",
                      R"({"registry_url":"https://shipped.example","root_pubkey_hex":")" +
                          root_hex(3) + R"("})");
  const lan::LanConfig standby_before = lan::load_cfg(core(), standby_db());

  EXPECT_EQ(configure(registry.base(), root_hex(2)).error(), "locked");
  EXPECT_EQ(lan_bootstrap_defaults(app).error(), "locked");
  EXPECT_EQ(lan_sync(app).error(), "locked");
  EXPECT_EQ(lan_get_config(*state).error(), "locked");
  EXPECT_EQ(lan_reset(*state).error(), "locked");
  EXPECT_EQ(lan::load_cfg(core(), standby_db()), standby_before);
  EXPECT_EQ(registry.requests().size(), 0u);
}

TEST_F(LanConfigCommands, GetConfigResetAndChainNote) {
  open();
  EXPECT_EQ(lan_get_config(*state).value(), lan::LanConfig{});
  ASSERT_TRUE(configure(registry.base(), root_hex(1), std::nullopt, "", "testnet"));
  EXPECT_EQ(lan_get_config(*state)->network, "testnet");
  EXPECT_TRUE(lan_reset(*state));
  EXPECT_TRUE(lan_reset(*state));
  EXPECT_EQ(lan_get_config(*state)->root_pubkey_hex, root_hex(1));
  EXPECT_EQ(lan_chain_note(*state, "no-such-network"), std::nullopt);
  auto note = lan_chain_note(*state, "ttav-closed");
  ASSERT_TRUE(note);
  EXPECT_EQ(note->canon, "testnet");
}

TEST_F(LanConfigCommands, SyncRefreshesEveryOpenStandbyFirstAndAnswersTheActiveOutcome) {
  open();
  std::mutex mutex;
  std::vector<std::string> order;
  auto registry_of = [&](std::string name, int status) {
    return std::make_unique<FakeRelay>([&, name, status](const SeenRequest&) {
      std::lock_guard lock(mutex);
      order.push_back(name);
      return FakeAnswer{.status = status};
    });
  };
  auto active = registry_of("active", 503);
  auto first = registry_of("s0", 404);
  auto second = registry_of("s1", 404);
  {
    auto backend = state->lock();
    ASSERT_TRUE(lan::configure(core(), *backend->db, active->base(), root_hex(1), "", ""));
    // Both standbys open now; the third has no store.
    StandbySession& closed = backend->standby[1];
    closed.db.emplace(std::move(make_profile(closed.dir, "private", testing::seed_of(11)).db));
    backend->standby.emplace_back().id = "closed";
    ASSERT_TRUE(
        lan::configure(core(), *backend->standby[0].db, first->base(), root_hex(1), "", ""));
    ASSERT_TRUE(
        lan::configure(core(), *backend->standby[1].db, second->base(), root_hex(1), "", ""));
  }
  EXPECT_EQ(lan_sync(app).value(), "RegistryUnreachable");
  EXPECT_EQ(order, (std::vector<std::string>{"s0", "s1", "active"}));
}

TEST_F(LanConfigCommands, BootstrapDefaultsWithoutAShippedFile) {
  open();
  ASSERT_TRUE(configure(registry.base(), root_hex(1)));
  EXPECT_EQ(lan_bootstrap_defaults(app).value(), "no-defaults");
  EXPECT_EQ(active_record().registry_url, registry.base());
}

TEST_F(LanConfigCommands, BootstrapDefaultsAppliesTheShippedFileOverAPinnedKey) {
  open();
  ASSERT_TRUE(configure(registry.base(), root_hex(1)));
  ASSERT_EQ(registry.requests().size(), 1u);  // the open standby's refresh
  FakeRelay shipped{FakeAnswer{.status = 503}};
  testing::write_text(root() / "lan-defaults.json",
                      R"({"registry_url":")" + shipped.base() + R"(","root_pubkey_hex":")" +
                          root_hex(3) + R"(","network":"testnet"})");
  const lan::LanConfig defaults{
      .registry_url = shipped.base(), .root_pubkey_hex = root_hex(3), .network = "testnet"};

  // The open standby takes the defaults and is refreshed, then the active profile is and syncs.
  EXPECT_EQ(lan_bootstrap_defaults(app).value(), "applied · RegistryUnreachable");
  EXPECT_EQ(active_record(), defaults);
  EXPECT_EQ(lan::load_cfg(core(), standby_db()), defaults);
  EXPECT_EQ(shipped.requests().size(), 2u);
  EXPECT_EQ(registry.requests().size(), 1u);

  // A file that does not read as defaults is the answer, and nothing changes.
  testing::write_text(root() / "lan-defaults.json", R"({"registry_url":"https://r"})");
  auto refused = lan_bootstrap_defaults(app);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("lan-defaults.json parse error: ")) << refused.error();
  EXPECT_EQ(active_record(), defaults);
  EXPECT_EQ(lan::load_cfg(core(), standby_db()), defaults);
  EXPECT_EQ(shipped.requests().size(), 2u);
}

}  // namespace
}  // namespace app_lib
