// The personal relay for real: the built tavrin-relay-server started invite-only as a child of
// the session (TLS, or plain behind an onion service of the system's Tor kept offline), its
// invites added, listed and revoked through its admin routes, its store reopened under the
// profile's key after a restart, and the send check of a stale invite.
#include "app_lib/helpers/personal_relay.h"

#include <gtest/gtest.h>

#include "app_lib/helpers/relay_invite_link.h"
#include "app_lib/helpers/tor_daemon.h"
#include "app_lib/testing/stored_keys.h"
#include "backend_test_support.h"
#include "base/encoding.h"
#include "base/testing/text_patterns.h"
#include "helpers_test_support.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_store/kv.h"

namespace app_lib {
namespace {

using app_lib::testing::kPersonalRelayKey;

struct DecodedInvite {
  std::string enroll;
  std::string url;
};

DecodedInvite decode(const std::string& link) {
  EXPECT_TRUE(link.starts_with(kRelayInviteLinkPrefix)) << link;
  auto json =
      base::from_base64(link.substr(kRelayInviteLinkPrefix.size()), base::Base64::UrlUnpadded);
  if (!json) return {};
  // The compact object with its keys in their order; neither the token nor an address has
  // anything that JSON escapes.
  const std::string_view text = base::as_text(*json);
  const auto fields =
      base::testing::match_groups(text, R"re(\{"enroll":"([^"\\]*)","url":"([^"\\]*)","v":1\})re");
  EXPECT_FALSE(fields.empty()) << text;
  if (fields.empty()) return {};
  return {fields[1], fields[2]};
}

class PersonalRelay : public testing::AppFixture {
 protected:
  PersonalRelay()
      : env_{{"TAVRIN_RELAY_BIN", TAVRIN_RELAY_SERVER_BIN}, {"TAVRIN_RELAY_TLS", std::nullopt}},
        before_(testing::own_children()) {}
  ~PersonalRelay() override {
    stop_personal_relay(*state);
    testing::kill_children_since(before_);
  }

  void open_profile() {
    auto opened = make_profile(root(), "private", testing::seed_of(3));
    state->lock()->db.emplace(std::move(opened.db));
  }
  int pid_of(std::optional<process::Child> HelperProcesses::*field) {
    auto backend = state->lock();
    auto& child = backend->helpers.*field;
    return child ? child->pid() : -1;
  }
  std::map<std::string, std::string> relay_env() {
    return testing::environment_of(pid_of(&HelperProcesses::personal_relay));
  }
  std::optional<base::Bytes> stored_key() {
    auto backend = state->lock();
    return messenger_store::get_blob(store_of(*backend->db), kPersonalRelayKey);
  }
  // Lists until the freshly started relay answers.
  base::Result<std::vector<std::string>, std::string> invites_once_up(uint16_t port) {
    EXPECT_TRUE(testing::wait_until([&] { return testing::listens(port); }));
    return personal_relay_invites(*state);
  }

  testing::ScopedEnv env_;
  testing::RealTorOnPath tor_on_path_;
  std::set<int> before_;
  uint16_t port_ = testing::free_port();
};

TEST_F(PersonalRelay, TlsRelayInvitesListRevokeStopAndAStoreReopenedAfterARestart) {
  open_profile();
  auto started = start_personal_relay(*state, port_, false, false);
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(*started, (PersonalRelayStatus{true, "https://127.0.0.1:" + std::to_string(port_)}));

  auto vars = relay_env();
  EXPECT_EQ(vars["TAVRIN_RELAY_ADDR"], "127.0.0.1:" + std::to_string(port_));
  EXPECT_EQ(vars["TAVRIN_RELAY_DB"], (root() / "relay-personal.sqlite").string());
  EXPECT_EQ(vars["TAVRIN_RELAY_BLOBS"], "0");
  EXPECT_EQ(vars["TAVRIN_RELAY_TLS"], "1");
  EXPECT_EQ(vars["TAVRIN_RELAY_MODE"], "invite-only");
  EXPECT_EQ(vars["TAVRIN_RELAY_OPERATOR"], "личное реле (семья)");
  EXPECT_EQ(vars["TAVRIN_RELAY_ADMIN_TOKEN"].size(), 32u);
  auto key = stored_key();
  ASSERT_TRUE(key.has_value());
  ASSERT_EQ(key->size(), 32u);
  EXPECT_EQ(vars["TAVRIN_RELAY_DB_KEY"], base::to_hex(*key));
  EXPECT_FALSE(vars.contains("TAVRIN_RELAY_ALLOW_PLAINTEXT_DB"));

  auto empty = invites_once_up(port_);
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_TRUE(empty->empty());

  // A second start while it runs answers the new address and starts nothing.
  int pid = pid_of(&HelperProcesses::personal_relay);
  EXPECT_EQ(start_personal_relay(*state, 9000, true, false)->url, "https://127.0.0.1:9000");
  EXPECT_EQ(pid_of(&HelperProcesses::personal_relay), pid);

  auto kept = personal_relay_invite(*state, "https://relay.example:9000/");
  auto dropped = personal_relay_invite(*state, "ignored");
  ASSERT_TRUE(kept.has_value()) << kept.error();
  ASSERT_TRUE(dropped.has_value());
  DecodedInvite kept_invite = decode(*kept);
  DecodedInvite dropped_invite = decode(*dropped);
  EXPECT_EQ(kept_invite.url, "https://relay.example:9000/");
  EXPECT_EQ(kept_invite.enroll.size(), 22u);
  EXPECT_NE(kept_invite.enroll, dropped_invite.enroll);
  auto both = personal_relay_invites(*state);
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(std::set<std::string>(both->begin(), both->end()),
            (std::set<std::string>{kept_invite.enroll, dropped_invite.enroll}));
  ASSERT_TRUE(personal_relay_revoke(*state, " \t" + dropped_invite.enroll + "\n").has_value());
  EXPECT_EQ(personal_relay_invites(*state).value_or({}),
            std::vector<std::string>{kept_invite.enroll});
  EXPECT_EQ(personal_relay_status(*state), (PersonalRelayStatus{true, ""}));

  stop_personal_relay(*state);
  EXPECT_NE(::kill(pid, 0), 0);  // killed and reaped
  EXPECT_EQ(personal_relay_status(*state), (PersonalRelayStatus{false, ""}));
  EXPECT_EQ(personal_relay_invites(*state).error(), "личное реле не запущено");
  EXPECT_EQ(personal_relay_invite(*state, "x").error(), "личное реле не запущено");
  EXPECT_EQ(personal_relay_revoke(*state, "x").error(), "личное реле не запущено");

  // The same key opens the same store: the invite that was kept is still there.
  ASSERT_TRUE(start_personal_relay(*state, port_, false, false).has_value());
  auto reopened = invites_once_up(port_);
  ASSERT_TRUE(reopened.has_value()) << reopened.error();
  EXPECT_EQ(*reopened, std::vector<std::string>{kept_invite.enroll});
  EXPECT_EQ(stored_key(), key);
}

TEST_F(PersonalRelay, AnOnionServiceThroughTorAndAnEarlierTorEndedFirst) {
  open_profile();
  ASSERT_EQ(start_personal_relay(*state, port_, true, true)->url,
            "http://127.0.0.1:" + std::to_string(port_));
  EXPECT_EQ(relay_env()["TAVRIN_RELAY_TLS"], "0");
  EXPECT_EQ(relay_env()["TAVRIN_RELAY_BLOBS"], "1");
  auto tor = root() / "tor";
  EXPECT_EQ(testing::file_text(tor / "torrc"),
            "SocksPort 0\nDataDirectory " + (tor / "data").string() + "\nHiddenServiceDir " +
                (tor / "hs").string() +
                "\nHiddenServiceVersion 3\nHiddenServicePort 80 127.0.0.1:" +
                std::to_string(port_) + "\n");
  EXPECT_EQ(std::filesystem::status(tor / "hs").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  // Tor writes the service's v3 name (56 base32 letters) as it starts, network or not.
  std::string onion;
  ASSERT_TRUE(testing::wait_until([&] {
    onion = personal_relay_onion(*state);
    return !onion.empty();
  }));
  EXPECT_TRUE(base::testing::matches(onion, "[a-z2-7]{56}\\.onion")) << onion;

  ASSERT_TRUE(testing::wait_until([&] { return testing::listens(port_); }));
  auto link = personal_relay_invite(*state, "https://ignored.example");
  ASSERT_TRUE(link.has_value()) << link.error();
  EXPECT_EQ(decode(*link).url, "http://" + onion);

  // The relay ends on its own; the next start ends the earlier Tor before its own.
  int relay = pid_of(&HelperProcesses::personal_relay);
  int first_tor = pid_of(&HelperProcesses::hidden_service);
  ::kill(relay, SIGKILL);
  ASSERT_TRUE(testing::wait_until([&] { return !personal_relay_status(*state).running; }));
  ASSERT_TRUE(start_personal_relay(*state, port_, true, true).has_value());
  EXPECT_NE(::kill(first_tor, 0), 0);
  int second_tor = pid_of(&HelperProcesses::hidden_service);
  EXPECT_GT(second_tor, 0);
  EXPECT_NE(second_tor, first_tor);

  stop_personal_relay(*state);
  EXPECT_NE(::kill(second_tor, 0), 0);
  EXPECT_EQ(pid_of(&HelperProcesses::hidden_service), -1);
}

TEST_F(PersonalRelay, OnionWithoutTorAndAHostNameThatIsNoOnion) {
  open_profile();
  testing::ScopedEnv no_tor{{"PATH", "/nonexistent"}};
  for (std::string_view fallback : kTorFallbackPaths)
    if (std::filesystem::is_regular_file(fallback)) GTEST_SKIP() << "a system tor is installed";
  ASSERT_TRUE(start_personal_relay(*state, port_, false, true).has_value());
  EXPECT_EQ(pid_of(&HelperProcesses::hidden_service), -1);
  EXPECT_EQ(personal_relay_onion(*state), "");
  testing::write_text(root() / "tor" / "hs" / "hostname", " relay.example \n");
  EXPECT_EQ(personal_relay_onion(*state), "relay.example");
  ASSERT_TRUE(testing::wait_until([&] { return testing::listens(port_); }));
  auto link = personal_relay_invite(*state, " as given ");
  ASSERT_TRUE(link.has_value()) << link.error();
  EXPECT_EQ(decode(*link).url, " as given ");
}

TEST_F(PersonalRelay, StoreKeys) {
  // Locked: no key, and the store may go unencrypted.
  ASSERT_TRUE(start_personal_relay(*state, port_, false, false).has_value());
  EXPECT_FALSE(relay_env().contains("TAVRIN_RELAY_DB_KEY"));
  EXPECT_EQ(relay_env()["TAVRIN_RELAY_ALLOW_PLAINTEXT_DB"], "1");
  stop_personal_relay(*state);

  // A stored key of the wrong length is replaced by 32 new bytes before the start.
  open_profile();
  base::Bytes short_key(16, 0x11);
  ASSERT_TRUE(messenger_store::put_blob(store_of(*state->lock()->db), kPersonalRelayKey, short_key)
                  .has_value());
  ASSERT_TRUE(start_personal_relay(*state, port_, false, false).has_value());
  auto key = stored_key();
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->size(), 32u);
  EXPECT_EQ(relay_env()["TAVRIN_RELAY_DB_KEY"], base::to_hex(*key));
  stop_personal_relay(*state);

  // A key that cannot be read refuses the start rather than run under a key the next start
  // would replace.
  ASSERT_TRUE(
      store_of(*state->lock()->db).connection().execute("DROP TABLE security_state").has_value());
  auto refused = start_personal_relay(*state, port_, false, false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("не удалось прочитать ключ хранилища реле: "))
      << refused.error();
  EXPECT_EQ(pid_of(&HelperProcesses::personal_relay), -1);
  EXPECT_TRUE(testing::children_since(before_).empty());
}

TEST_F(PersonalRelay, StartFailuresAndAdminRefusals) {
  {
    // Neither the override nor a program beside this one nor one along PATH.
    testing::ScopedEnv nowhere{{"TAVRIN_RELAY_BIN", "/nonexistent/tavrin-relay-server"},
                               {"PATH", "/nonexistent"}};
    auto refused = start_personal_relay(*state, port_, false, false);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), kRelayProgramMissing);
  }
  // A program that is there but cannot be run.
  const std::filesystem::path not_runnable = root() / "tavrin-relay-server";
  testing::write_text(not_runnable, "not a program");
  env_.set("TAVRIN_RELAY_BIN", not_runnable.string());
  auto refused = start_personal_relay(*state, port_, false, false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "не удалось запустить реле: Permission denied");
  EXPECT_FALSE(state->lock()->helpers.personal_relay_access.has_value());

  env_.set("TAVRIN_RELAY_BIN", TAVRIN_RELAY_SERVER_BIN);
  ASSERT_TRUE(start_personal_relay(*state, port_, false, false).has_value());
  ASSERT_TRUE(invites_once_up(port_).has_value());
  state->lock()->helpers.personal_relay_access->admin_token =
      base::SecretBytes(base::as_bytes(std::string_view("not-the-admin-token")));
  EXPECT_EQ(personal_relay_invite(*state, "x").error(),
            "не удалось добавить в allowlist: RelayUnavailable");
  EXPECT_EQ(personal_relay_invites(*state).error(), "не удалось получить список: Unauthorized");
  EXPECT_EQ(personal_relay_revoke(*state, "x").error(), "не удалось отозвать: RelayUnavailable");
}

}  // namespace
}  // namespace app_lib
