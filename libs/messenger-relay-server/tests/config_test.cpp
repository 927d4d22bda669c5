#include "messenger_relay_server/config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace messenger_relay_server {
namespace {

base::Result<RelayConfig::Loaded, ConfigError> load_text(const std::string& text) {
  auto loaded = TRY(RelayConfig::from_toml_noting_retired(text));
  TRY(loaded.config.validate());
  return loaded;
}

TEST(RelayServerConfig, EmptyFileIsTheDefaults) {
  auto loaded = load_text("");
  ASSERT_TRUE(loaded.has_value()) << display(loaded.error());
  const RelayConfig& c = loaded->config;
  EXPECT_EQ(c.relay_mode(), RelayMode::Public);
  EXPECT_FALSE(c.db_path.has_value());
  EXPECT_EQ(c.listen_addr, "127.0.0.1:8090");
  EXPECT_EQ(c.metrics_listen_addr, "127.0.0.1:9190");
  EXPECT_EQ(c.max_db_bytes, 53687091200u);
  EXPECT_EQ(c.max_pending_envelopes, 200000u);
  EXPECT_EQ(c.max_mailboxes, 50000u);
  EXPECT_EQ(c.abandoned_mailbox_ttl_secs, 2592000u);
  EXPECT_TRUE(loaded->retired.empty());
}

TEST(RelayServerConfig, FillsEveryKindOfKey) {
  auto loaded = load_text(R"(
    listen_addr = "[::1]:8443"
    db_path = ""
    mode = " Invite_Only "
    max_envelopes_per_mailbox = 4294967295
    admin_enabled = true
    roster_file = ""
    max_db_bytes = 0
  )");
  ASSERT_TRUE(loaded.has_value()) << display(loaded.error());
  const RelayConfig& c = loaded->config;
  EXPECT_EQ(c.listen_addr, "[::1]:8443");
  EXPECT_EQ(c.db_path, std::optional<std::string>(""));
  EXPECT_EQ(c.mode, " Invite_Only ");
  EXPECT_EQ(c.relay_mode(), RelayMode::InviteOnly);
  EXPECT_EQ(c.max_envelopes_per_mailbox, 4294967295u);
  EXPECT_TRUE(c.admin_enabled);
  EXPECT_EQ(c.roster_file, std::optional<std::string>(""));
  EXPECT_EQ(c.max_db_bytes, 0u);
}

TEST(RelayServerConfig, ReadingRefusals) {
  struct Case {
    const char* text;
    const char* names;  // a piece of the error text
  };
  const Case cases[] = {
      {"listen_adr = \"127.0.0.1:1\"", "unknown field `listen_adr`"},
      {"[relay]\nmode = \"public\"", "unknown field `relay`"},
      {"Mode = \"public\"", "unknown field `Mode`"},
      {"mode = 1", "`mode`"},
      {"max_db_bytes = \"1\"", "`max_db_bytes`"},
      {"max_db_bytes = 1.5", "`max_db_bytes`"},
      {"max_db_bytes = -1", "`max_db_bytes`"},
      {"max_envelopes_per_mailbox = 4294967296", "`max_envelopes_per_mailbox`"},
      {"admin_enabled = 1", "`admin_enabled`"},
      {"db_path = [\"a\"]", "`db_path`"},
      {"mode = \"a\"\nmode = \"b\"", "line 2"},
      {"mode = ", "line 1"},
      // Characters outside ASCII where toml++ would classify them, refused before it sees them.
      {"mode = \"public\" \xd0\x9e", "line 1"},
      {"# \xd0\x9e\nkey = [1, 2-05-27T07:32:0\xd0\x9e }]", "line 2"},
      {"key = [1, 2l0\"x.\xce\x87=\" 1,", "line 1"},
      {"db_path = \"\"\"a\\\n  \xc2\xa1\"\"\"", "follows a line-ending backslash at line 2"},
  };
  for (const auto& c : cases) {
    auto loaded = RelayConfig::from_toml_noting_retired(c.text);
    ASSERT_FALSE(loaded.has_value()) << c.text;
    EXPECT_EQ(loaded.error().kind, ConfigError::Kind::Toml) << c.text;
    std::string shown = display(loaded.error());
    EXPECT_EQ(shown.rfind("invalid relay config TOML: ", 0), 0u) << shown;
    EXPECT_NE(shown.find(c.names), std::string::npos) << shown;
  }
  auto unknown = RelayConfig::from_toml_noting_retired("listen_adr = \"x\"");
  EXPECT_NE(display(unknown.error()).find("expected one of `listen_addr`, `metrics_listen_addr`"),
            std::string::npos);
}

TEST(RelayServerConfig, TakesNonAsciiTextInStringsAndComments) {
  const char* texts[] = {
      "# \xd0\xba\xd0\xbe\xd0\xbc\xd0\xbc\xd0\xb5\xd0\xbd\xd1\x82\xd0\xb0\xd1\x80\xd0\xb8\xd0\xb9\n"
      "db_path = \"/srv/\xd0\xb1\xd0\xb0\xd0\xb7\xd0\xb0.db\" # \xc2\xa1\n",
      "db_path = '/srv/\xc3\xa9\\'  # a literal string ends at its quote\n",
      "db_path = \"\"\"a\\\"\"\"\xce\xb1\n\xce\xb2\"\"\"\"\"\n",
      "db_path = '''\n\xce\xb1'''''\n",
  };
  for (const char* text : texts) {
    auto loaded = RelayConfig::from_toml_noting_retired(text);
    EXPECT_TRUE(loaded.has_value()) << text << (loaded ? "" : display(loaded.error()));
  }
}

TEST(RelayServerConfig, ValidationRulesInOrder) {
  struct Case {
    const char* text;
    const char* message;  // nullptr: passes
  };
  const Case cases[] = {
      {"mode = \"private\"", nullptr},
      {"mode = \"\"", "mode must be one of: public, invite-only, private-self-host"},
      {"mode = \"open\"", "mode must be one of: public, invite-only, private-self-host"},
      {"listen_addr = \"localhost:8090\"",
       "listen_addr must be a valid host:port (e.g. 127.0.0.1:8090)"},
      {"listen_addr = \" 127.0.0.1:8090\"",
       "listen_addr must be a valid host:port (e.g. 127.0.0.1:8090)"},
      {"listen_addr = \"0.0.0.0:0\"", nullptr},
      {"listen_addr = \"[::1]:8090\"", nullptr},
      {"listen_addr = \"0.0.0.0:8090\"\nmetrics_listen_addr = \"127.0.0.1:8090\"",
       "metrics_listen_addr 127.0.0.1:8090 shares the public port of listen_addr 0.0.0.0:8090 — "
       "the counters would be served where the internet connects; give them their own port "
       "(default 127.0.0.1:9190)"},
      {"listen_addr = \"0.0.0.0:8090\"\nmetrics_listen_addr = \"127.0.0.1:0\"", nullptr},
      {"metrics_listen_addr = \" 127.0.0.1:9191 \"", nullptr},
      {"metrics_listen_addr = \"metrics\"",
       "metrics_listen_addr must be a valid host:port (e.g. 127.0.0.1:9190), got \"metrics\""},
      {"metrics_listen_addr = \"\"",
       "metrics_listen_addr must be a valid host:port (e.g. 127.0.0.1:9190), got \"\""},
      {"max_envelope_bytes = 16777216\nmax_mailbox_bytes = 16777216", nullptr},
      {"max_envelope_bytes = 16777217", "max_envelope_bytes must be in 1..=16 MiB"},
      {"max_envelope_bytes = 0", "max_envelope_bytes must be in 1..=16 MiB"},
      {"max_mailbox_bytes = 4294967296", nullptr},
      {"max_mailbox_bytes = 4294967297", "max_mailbox_bytes must be in 1..=4 GiB"},
      {"max_mailbox_bytes = 65535", "max_mailbox_bytes must be >= max_envelope_bytes"},
      {"max_envelopes_per_mailbox = 0", "max_envelopes_per_mailbox must be > 0"},
      {"message_ttl_secs = 31536000", nullptr},
      {"message_ttl_secs = 31536001", "message_ttl_secs must be in 1..=1 year"},
      {"message_ttl_secs = 0", "message_ttl_secs must be in 1..=1 year"},
      {"registration_bundle_ttl_secs = 31536001",
       "registration_bundle_ttl_secs must be in 1..=1 year"},
      {"registration_bundle_ttl_secs = 0", "registration_bundle_ttl_secs must be in 1..=1 year"},
      {"rate_limit_window_secs = 3599",
       "rate_limit_window_secs must be exactly 3600 (the sender-blind epoch)"},
      {"max_upload_bytes_per_sender_window = 0", "max_upload_bytes_per_sender_window must be > 0"},
      {"prekey_fetch_rate_limit = 0", "prekey_fetch_rate_limit must be > 0"},
      {"contact_request_rate_limit = 0", "contact_request_rate_limit must be > 0"},
      {"one_time_prekey_low_watermark = 0", "one_time_prekey_low_watermark must be > 0"},
      {"abandoned_mailbox_ttl_secs = 0", nullptr},
      {"abandoned_mailbox_ttl_secs = 86400", nullptr},
      {"abandoned_mailbox_ttl_secs = 1",
       "abandoned_mailbox_ttl_secs = 1 — меньше суток (86400); 0 означает «уборка выключена», "
       "всё прочее ниже суток снесло бы живые ящики"},
      // The first failing rule is the one reported.
      {"mode = \"x\"\nmax_envelope_bytes = 0", "mode must be one of"},
      {"max_db_bytes = 0\nmax_pending_envelopes = 0\nmax_mailboxes = 0", nullptr},
  };
  for (const auto& c : cases) {
    auto loaded = load_text(c.text);
    if (!c.message) {
      EXPECT_TRUE(loaded.has_value()) << c.text << ": " << display(loaded.error());
      continue;
    }
    ASSERT_FALSE(loaded.has_value()) << c.text;
    EXPECT_EQ(loaded.error().kind, ConfigError::Kind::Unsafe);
    std::string shown = display(loaded.error());
    EXPECT_EQ(shown.rfind(std::string("unsafe relay config: ") + c.message, 0), 0u)
        << c.text << "\n"
        << shown;
  }
}

TEST(RelayServerConfig, MetricsAddressProblemQuotesWhatWasGiven) {
  EXPECT_EQ(metrics_listen_addr_problem("a\"b\\c\n", "127.0.0.1:8090"),
            "metrics_listen_addr must be a valid host:port (e.g. 127.0.0.1:9190), got "
            "\"a\\\"b\\\\c\\n\"");
  EXPECT_EQ(metrics_listen_addr_problem("[::1]:9190", "not an address"), std::nullopt);
  EXPECT_NE(metrics_listen_addr_problem("[0:0::1]:80", "127.0.0.1:80")->find("[::1]:80"),
            std::string::npos);
}

TEST(RelayServerConfig, ModeWords) {
  struct Case {
    const char* text;
    std::optional<RelayMode> mode;
  };
  const Case cases[] = {{"public", RelayMode::Public},
                        {"PUBLIC", RelayMode::Public},
                        {"invite-only", RelayMode::InviteOnly},
                        {"inviteonly", RelayMode::InviteOnly},
                        {" Invite_Only ", RelayMode::InviteOnly},
                        {"private", RelayMode::PrivateSelfHost},
                        {"private-self-host", RelayMode::PrivateSelfHost},
                        {"private_self_host", RelayMode::PrivateSelfHost},
                        {"privateselfhost", RelayMode::PrivateSelfHost},
                        {"", std::nullopt},
                        {"open", std::nullopt},
                        {"invite only", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_relay_mode(c.text), c.mode) << c.text;
}

class RelayServerConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("relay-config-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& text) {
    auto path = (dir_ / "relay.toml").string();
    std::ofstream(path) << text;
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(RelayServerConfigFile, NotesRetiredKeysInTableOrder) {
  auto path = write("hot_wallet = \"w\"\nservice_key_path = \"/k\"\nmode = \"public\"\n");
  auto loaded = RelayConfig::load_noting_retired(path);
  ASSERT_TRUE(loaded.has_value()) << display(loaded.error());
  EXPECT_EQ(loaded->retired, (std::vector<std::string>{"service_key_path", "hot_wallet"}));

  auto unsafe = write("hot_wallet = 3\nmode = \"open\"\n");
  auto refused = RelayConfig::load_noting_retired(unsafe);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ConfigError::Kind::Unsafe);
}

TEST_F(RelayServerConfigFile, UnreadableFiles) {
  auto missing = RelayConfig::load_noting_retired((dir_ / "absent.toml").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(display(missing.error()), "cannot read relay config: No such file or directory");

  auto binary = write("mode = \"\xff\"\n");
  auto refused = RelayConfig::load_noting_retired(binary);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ConfigError::Kind::Read);
}

}  // namespace
}  // namespace messenger_relay_server
