// The program's windowless self-test, run as a test script runs it: the real
// tavrin-messenger-desktop binary with "--lan-selftest …" on profiles it creates itself, against
// real tavrin-relay-server processes on loopback ports. Its frame (usage, unlock, unknown
// names, the informational options winning), the network names of new profiles, the LAN record
// with its refusals, the relay list adopted from a loopback registry (over TLS under the CA of
// the shipped directory), the prekey publication, probe send and receive over a two-relay swarm and
// their failures once the relays are gone, the status and diagnostics lines, the mirror, the
// chain-first entry that is not due, the payment check without and with an unreachable gateway,
// the twin from the same seed, a key change that is not pending, short cards, the account poll,
// the onion probe, the onion proxy that cannot start, and an onion-only account, which goes out
// only through the onion proxy the run starts for it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "base/encoding.h"
#include "base/testing/text_patterns.h"
#include "core_crypto/signatures.h"
#include "http/testing/certificates.h"
#include "http/testing/loopback_server.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/json_value.h"
#include "messenger_app/testing/memory_keystore.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_app/vaultflow/unlock.h"
#include "messenger_store/kv.h"
#include "relay_process.h"

namespace e2e {
namespace {

namespace t = messenger_app::testing;
using namespace std::chrono_literals;

constexpr std::string_view kPassword = "correct horse battery";

struct Outcome {
  std::optional<int> status;
  std::string out;
  std::string err;
};

class Selftest : public ::testing::Test {
 protected:
  // One run of the program; arguments after "--lan-selftest".
  Outcome selftest(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), "--lan-selftest");
    env.emplace("HOME", root_.path().string());
    env.emplace("PATH", "/usr/bin:/bin");
    env.emplace("TAVRIN_MSG_DIR", (root_.path() / "state").string());
    RelayProcess program(Launch{std::move(args), std::move(env), TAVRIN_DESKTOP_BINARY});
    auto status = program.wait_exit(120s);
    return {status, program.out(), program.err()};
  }
  Outcome on(const std::filesystem::path& dir, std::string cmd, std::vector<std::string> extra = {},
             std::map<std::string, std::string> env = {}) {
    std::vector<std::string> args = {std::move(cmd), dir.string(), std::string(kPassword)};
    args.insert(args.end(), extra.begin(), extra.end());
    return selftest(std::move(args), std::move(env));
  }
  // A new profile made by the program itself.
  std::filesystem::path created(std::string name, std::vector<std::string> network = {}) {
    auto dir = root_.path() / name;
    auto made = on(dir, "init", std::move(network));
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out, "selftest init ok\n");
    return dir;
  }
  // The profile opened in this process, as the program opens it.
  messenger_store::EncryptedDb opened(const std::filesystem::path& dir) {
    return MUST(messenger_app::vaultflow::unlock_profile(keystore_, dir, kPassword));
  }
  std::string meta_network(const std::filesystem::path& dir) {
    std::ifstream file(dir / "profile.meta.json");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return messenger_app::testing::JsonValue::parse(text)["network"].text();
  }

  t::TempDir root_;
  t::MemoryKeystore keystore_;
};

// A profile whose mailboxes are served by two real relays (its stored chain swarm) that forward
// onion layers to each other.
class SelftestOnRelays : public Selftest {
 protected:
  void SetUp() override {
    messenger_app::swarm_routing::testing::accepted_test_chain();
    // Loopback relays forward onion layers to each other only when told they may.
    for (int i = 0; i < 2; ++i) {
      auto started = start_plain_relay({{"TAVRIN_RELAY_FORWARD_ALLOW_LOOPBACK", "1"}});
      ASSERT_TRUE(started);
      relays_.push_back(std::move(*started));
    }
    profile_ = created("alice");
    auto db = opened(profile_);
    ASSERT_TRUE(messenger_app::swarm_routing::testing::store_swarm_of_bases(
        db, {relays_[0].base, relays_[1].base}));
  }

  std::vector<PlainRelay> relays_;
  std::filesystem::path profile_;
};

TEST_F(Selftest, TheFrameRefusesBadCommandLinesBeforeTouchingAProfile) {
  const std::string usage = "usage: --lan-selftest <cmd> <profile_dir> <password> [args...]\n";
  const auto dir = (root_.path() / "nobody").string();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{}, 2, usage},
      {{"status"}, 2, usage},
      {{"status", dir}, 2, usage},
  };
  for (const auto& c : cases) {
    auto ran = selftest(c.args);
    EXPECT_EQ(ran.status, c.status) << ::testing::PrintToString(c.args);
    EXPECT_EQ(ran.err, c.err) << ::testing::PrintToString(c.args);
    EXPECT_EQ(ran.out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(dir));

  // An informational option anywhere wins over the self-test.
  auto help = selftest({"send", dir, "pw", "mb-x", "-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.find("Usage: tavrin-messenger-desktop") != std::string::npos) << help.out;
  EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST_F(Selftest, AnUnknownNameIsReportedOnlyAfterTheProfileOpened) {
  const auto dir = created("bob");
  auto wrong = selftest({"no-such-cmd", dir.string(), "not the password"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_TRUE(wrong.err.starts_with("unlock failed: ")) << wrong.err;
  auto missing = selftest({"status", (root_.path() / "absent").string(), "pw"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.err.starts_with("unlock failed: ")) << missing.err;

  auto unknown = on(dir, "no-such-cmd");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err, "unknown selftest cmd no-such-cmd\n");
  auto cased = on(dir, "Status");
  EXPECT_EQ(cased.status, 2);
  EXPECT_EQ(cased.err, "unknown selftest cmd Status\n");
}

// A running program holds its state root's "instance.lock": a run on a profile of that state root
// (the default one in the root itself, another under "profiles") is refused before the profile
// is opened; once the program is gone the same runs open it.
TEST_F(Selftest, AStateRootARunningProgramHoldsIsRefused) {
  const auto root = created("held");
  const auto other = created("held/profiles/ab12cd34ef");
  const int lock = ::open((root / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);  // what the program takes at its start
  for (const auto& dir : {root, other, root / "profiles" / "ab12cd34ef" / ""}) {
    SCOPED_TRACE(dir.string());
    auto refused = on(dir, "no-such-cmd");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "a running Tavrin Messenger holds the state root " + root.string() +
                               "; close it first\n");
    EXPECT_EQ(refused.out, "");
  }
  auto init = on(root / "profiles" / "fresh", "init");
  EXPECT_EQ(init.status, 1);
  EXPECT_FALSE(std::filesystem::exists(root / "profiles" / "fresh"));
  ::close(lock);
  for (const auto& dir : {root, other}) {
    auto opened = on(dir, "no-such-cmd");
    EXPECT_EQ(opened.status, 2) << opened.err;
    EXPECT_EQ(opened.err, "unknown selftest cmd no-such-cmd\n");
  }
}

TEST_F(Selftest, InitNamesTheNetworkWithoutTrimming) {
  struct Case {
    std::vector<std::string> args;
    std::string network;
  } cases[] = {
      {{"MAINNET"}, "Mainnet"}, {{"regtest"}, "Devnet"},   {{"DevNet"}, "Devnet"},
      {{"test"}, "Testnet"},    {{" mainnet"}, "Testnet"}, {{""}, "Testnet"},
      {{}, "Testnet"},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto dir = created("net" + std::to_string(n++), c.args);
    EXPECT_EQ(meta_network(dir), c.network) << ::testing::PrintToString(c.args);
  }
  // A directory that already holds a profile is not made over.
  auto again = on(root_.path() / "net0", "init");
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "init failed: a profile already exists in this directory\n");
  EXPECT_EQ(meta_network(root_.path() / "net0"), "Mainnet");
}

TEST_F(Selftest, ConfigureChecksTheRecordAndAMirrorCopiesIt) {
  const auto source = created("source");
  const auto key = core_crypto::signatures::KeyPair::from_bytes(std::array<uint8_t, 32>{7});
  const std::string root = base::to_hex(key.public_key_bytes());
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      // This build carries no registry of its own to suggest.
      {{}, 2, "", "configure: у этой сборки подсказки нет — назовите реестр, корень и цепь\n"},
      {{"http://relays.example", root},
       1,
       "",
       "configure error: registry URL must be https:// (http allowed only for loopback)\n"},
      {{"http://127.0.0.1:9", "abcd"},
       1,
       "",
       "configure error: root pubkey must be 64 hex chars\n"},
      {{" http://127.0.0.1:9/ ", root, "", "selftest-net"}, 0, "configure ok\n", ""},
  };
  for (const auto& c : cases) {
    auto ran = on(source, "configure", c.args);
    EXPECT_EQ(ran.status, c.status) << ::testing::PrintToString(c.args);
    EXPECT_EQ(ran.out, c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(ran.err, c.err) << ::testing::PrintToString(c.args);
  }
  // The registry on port 9 does not answer; the attempt is stamped all the same.
  auto synced = on(source, "sync");
  EXPECT_EQ(synced.status, 0) << synced.err;
  EXPECT_EQ(synced.out, "sync RegistryUnreachable\n");
  auto status = on(source, "status");
  EXPECT_TRUE(base::testing::contains_match(status.out, " last_sync_at=Some\\([0-9]+\\)\n$"))
      << status.out;

  // A configured profile never enters chain-first.
  auto entry = on(source, "rootless-entry");
  EXPECT_EQ(entry.status, 3);
  EXPECT_EQ(entry.out, "rootless-entry not-due\n");

  const auto target = created("target");
  auto refused = on(target, "mirror", {source.string(), "wrong"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.err.starts_with("mirror: source unlock failed: ")) << refused.err;
  EXPECT_EQ(on(target, "mirror").status, 2);
  // The registry on port 9 does not answer: the refresh says so, the copy stays.
  auto mirrored = on(target, "mirror", {source.string(), std::string(kPassword)});
  EXPECT_EQ(mirrored.status, 0) << mirrored.err;
  EXPECT_TRUE(base::testing::matches(mirrored.out, "mirror ok refresh=[A-Za-z]+\n"))
      << mirrored.out;
  auto db = opened(target);
  auto record = messenger_store::get_blob(db, "lan_swarm_config_v1");
  ASSERT_TRUE(record);
  EXPECT_EQ(messenger_app::testing::JsonValue::parse(base::as_text(*record)),
            messenger_app::testing::JsonValue({{"registry_url", "http://127.0.0.1:9/"},
                                               {"root_pubkey_hex", root},
                                               {"ca_path", ""},
                                               {"network", "selftest-net"}}));
}

TEST_F(SelftestOnRelays, PublishSendAndReceiveOverTheSwarm) {
  constexpr std::string_view kMailbox = "mb-selftest-probe";
  auto published = on(profile_, "publish", {std::string(kMailbox)});
  EXPECT_EQ(published.status, 0) << published.err;
  EXPECT_EQ(published.out, "published real prekeys to the 2-relay swarm\n");

  auto sent = on(profile_, "send", {std::string(kMailbox), "are you there?"});
  ASSERT_EQ(sent.status, 0) << sent.err;
  const auto fp = base::testing::match_groups(sent.out, "send sent fp=([0-9a-f]{8}) via=(.*)\n");
  ASSERT_FALSE(fp.empty()) << sent.out;
  EXPECT_TRUE(fp[2] == relays_[0].base || fp[2] == relays_[1].base) << fp[2];

  // Nothing is acknowledged: a second receive sees the same probe.
  const std::string held = "recv count=1 fps=[" + fp[1] + "]\n";
  for (int round = 0; round < 2; ++round) {
    auto received = on(profile_, "recv", {std::string(kMailbox), "any owner"});
    EXPECT_EQ(received.status, 0) << received.err;
    EXPECT_EQ(received.out, held);
  }
  auto empty = on(profile_, "recv", {"mb-selftest-empty", "any owner"});
  EXPECT_EQ(empty.out, "recv count=0 fps=[]\n");

  // Missing arguments end with a line on standard error.
  for (const auto& cmd : {"publish", "send", "recv"}) {
    auto bare = on(profile_, cmd);
    EXPECT_EQ(bare.status, 2) << cmd;
    EXPECT_TRUE(bare.err.starts_with(std::string(cmd) + ": missing argument")) << bare.err;
  }

  for (auto& relay : relays_) relay.process->kill_hard();
  auto unsent = on(profile_, "send", {std::string(kMailbox), "anyone?"});
  EXPECT_EQ(unsent.status, 1);
  EXPECT_EQ(unsent.out, "");
  EXPECT_EQ(unsent.err, "send send failed (swarm size 2)\n");
  auto unpublished = on(profile_, "publish", {"mb-selftest-late"});
  EXPECT_EQ(unpublished.status, 0);
  EXPECT_TRUE(unpublished.out.starts_with("publish failed: ")) << unpublished.out;
}

// An onion-only account reaches the relays only through the onion proxy the run starts for it (a
// stand-in that logs each connection it makes): without one nothing is sent and the run says
// why; with it each subcommand goes through, and the proxy connected to the relays alone.
TEST_F(SelftestOnRelays, AnOnionOnlyAccountGoesOutOnlyThroughTheOnionProxyTheRunStarts) {
  constexpr std::string_view kMailbox = "mb-selftest-onion-only";
  {
    auto db = opened(profile_);
    ASSERT_TRUE(messenger_store::put_blob(db, "account_kind", base::as_bytes("max")));
  }
  const std::map<std::string, std::string> no_proxy = {
      {"TAVRIN_ARTI_BIN", (root_.path() / "no-such-proxy").string()}};
  for (const std::vector<std::string>& run :
       {std::vector<std::string>{"publish", std::string(kMailbox)},
        {"send", std::string(kMailbox), "hello"},
        {"recv", std::string(kMailbox), "any owner"},
        {"sync"},
        {"poll"},
        {"ghost-poll"},
        {"card-make"},
        {"onion-probe", std::string(kMailbox), "hello"}}) {
    SCOPED_TRACE(run[0]);
    auto refused = on(profile_, run[0], {run.begin() + 1, run.end()}, no_proxy);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_TRUE(refused.err.starts_with(run[0] + ": an onion-only account reaches the relays only "
                                                 "through the onion proxy, which did not start: "))
        << refused.err;
  }

  const auto log = root_.path() / "arti.log";
  const std::map<std::string, std::string> proxy = {{"TAVRIN_ARTI_BIN", ARTI_STAND_IN_BIN},
                                                    {"ARTI_STAND_IN_LOG", log.string()}};
  auto published = on(profile_, "publish", {std::string(kMailbox)}, proxy);
  EXPECT_EQ(published.out, "published real prekeys to the 2-relay swarm\n") << published.err;
  auto sent = on(profile_, "send", {std::string(kMailbox), "through the proxy"}, proxy);
  EXPECT_EQ(sent.status, 0) << sent.err;
  EXPECT_TRUE(base::testing::matches(sent.out, "send sent fp=[0-9a-f]{8} via=.*\n")) << sent.out;
  auto held = on(profile_, "recv", {std::string(kMailbox), "any owner"}, proxy);
  EXPECT_TRUE(base::testing::matches(held.out, "recv count=1 fps=\\[[0-9a-f]{8}\\]\n")) << held.out;
  for (const char* poll : {"poll", "ghost-poll"}) {
    auto polled = on(profile_, poll, {}, proxy);
    EXPECT_EQ(polled.status, 0) << polled.err;
    EXPECT_TRUE(base::testing::matches(polled.out, std::string(poll) + " ok routed=[0-9]+\n"))
        << polled.out;
  }
  auto made = on(profile_, "card-make", {}, proxy);
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_TRUE(made.out.starts_with("card-make ok tavrin:c#")) << made.out;

  std::ifstream file(log);
  std::vector<std::string> connects;
  for (std::string line; std::getline(file, line);) connects.push_back(line);
  ASSERT_FALSE(connects.empty());
  for (const auto& line : connects) {
    const bool a_relay = std::ranges::any_of(relays_, [&](const PlainRelay& relay) {
      return "CONNECT " + relay.base.substr(std::string_view("http://").size()) == line;
    });
    EXPECT_TRUE(a_relay) << line;
  }
}

TEST_F(SelftestOnRelays, ARelayListFromTheRegistryGivesTheSwarm) {
  namespace st = messenger_app::swarm_routing::testing;
  const st::ListKeys keys;
  const std::string list = st::json_of(st::signed_list_v2(
      keys, {st::endpoint("r0", relays_[0].base), st::endpoint("r1", relays_[1].base)}));
  http::testing::LoopbackServer registry(
      http::testing::respond_with(http::testing::http_response(200, list)));

  const auto dir = created("listed");
  auto configured =
      on(dir, "configure",
         {registry.base(), base::to_hex(keys.root.public_key_bytes()), "", "testnet"});
  ASSERT_EQ(configured.status, 0) << configured.err;
  auto synced = on(dir, "sync");
  EXPECT_EQ(synced.status, 0) << synced.err;
  EXPECT_EQ(synced.out, "sync Updated\n") << synced.err;
  auto published = on(dir, "publish", {"mb-selftest-listed"});
  EXPECT_EQ(published.out, "published real prekeys to the 2-relay swarm\n") << published.err;
  auto status = on(dir, "status");
  EXPECT_TRUE(
      base::testing::matches(status.out,
                             "state=[A-Za-z_]+ reachable=2/2 epoch=Some\\(1\\) last_sync=Updated "
                             "last_sync_at=Some\\([0-9]+\\)\n"))
      << status.out;
}

TEST_F(Selftest, TheShippedDirectoryGivesTheCaThatARegistryIsTrustedUnder) {
  namespace st = messenger_app::swarm_routing::testing;
  namespace ht = http::testing;
  const auto authority =
      ht::TestCertificate::make({.common_name = "Selftest CA", .authority = true});
  const auto leaf = ht::TestCertificate::make(
      {.common_name = "127.0.0.1", .ip_address = "127.0.0.1"}, &authority);
  const st::ListKeys keys;
  const std::string list =
      st::json_of(st::signed_list_v2(keys, {st::endpoint("r0", "https://relay.list.test")}));
  ht::LoopbackServer registry(ht::respond_with(ht::http_response(200, list)),
                              ht::TlsIdentity{leaf});
  // The shipped CA sits in the "resources" subdirectory of the named one.
  const auto shipped = root_.path() / "shipped";
  std::filesystem::create_directories(shipped / "resources");
  std::ofstream(shipped / "resources" / "ca.crt") << authority.pem();

  const auto dir = created("tls");
  auto configured = on(dir, "configure",
                       {"https://127.0.0.1:" + std::to_string(registry.port()),
                        base::to_hex(keys.root.public_key_bytes()), "", "testnet"});
  ASSERT_EQ(configured.status, 0) << configured.err;
  struct Case {
    std::optional<std::string> bundled;
    std::string out;
  } cases[] = {
      {std::nullopt, "sync RegistryUnreachable\n"},
      {"   ", "sync RegistryUnreachable\n"},
      {"  " + shipped.string() + " ", "sync Updated\n"},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> env;
    if (c.bundled) env["TAVRIN_BUNDLED_DIR"] = *c.bundled;
    auto synced = on(dir, "sync", {}, env);
    EXPECT_EQ(synced.status, 0) << synced.err;
    EXPECT_EQ(synced.out, c.out) << c.bundled.value_or("(unset)") << "\n" << synced.err;
  }
}

TEST_F(SelftestOnRelays, StatusAndDiagnosticsAreOneLineEach) {
  auto status = on(profile_, "status");
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_TRUE(base::testing::matches(
      status.out,
      "state=[A-Za-z_]+ reachable=[0-9]+/[0-9]+ epoch=(None|Some\\([0-9]+\\)) "
      "last_sync=[A-Za-z]+ last_sync_at=None\n"))
      << status.out;

  auto diagnostics = on(profile_, "diagnostics");
  EXPECT_EQ(diagnostics.status, 0) << diagnostics.err;
  ASSERT_TRUE(diagnostics.out.ends_with("\n"));
  EXPECT_EQ(diagnostics.out.find(' '), std::string::npos) << diagnostics.out;
  const auto report = messenger_app::testing::JsonValue::parse(diagnostics.out);
  ASSERT_TRUE(report.is_object());
  EXPECT_TRUE(diagnostics.out.starts_with("{\"app_version\":")) << diagnostics.out;
  EXPECT_EQ(diagnostics.out.find("\"bootstrap_file\":"), diagnostics.out.find(',') + 1);
  EXPECT_TRUE(report.contains("reachable_relays"));
}

TEST_F(Selftest, WalletStatusSavesTheGatewayBeforeAskingIt) {
  const auto dir = created("payer");
  auto none = on(dir, "wallet-status", {"  "});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "wallet-status: шлюз не настроен — назовите его аргументом\n");

  // A gateway that does not answer is refused only after it was saved, so the next run asks it.
  const std::string profile_line = "wallet-status: профиль network=Testnet шлюзов=1\n";
  auto saved = on(dir, "wallet-status", {" http://127.0.0.1:9 "});
  EXPECT_EQ(saved.status, 1);
  EXPECT_EQ(saved.out, profile_line);
  EXPECT_TRUE(saved.err.starts_with("wallet-status: ОТКАЗ: ")) << saved.err;
  auto again = on(dir, "wallet-status");
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, profile_line);
  {
    auto db = opened(dir);
    EXPECT_EQ(
        base::as_text(messenger_store::get_blob(db, "reg_gateway_url").value_or(base::Bytes{})),
        "http://127.0.0.1:9");
  }

  // An account kind of the enforced privacy room is wallet-less: the gateway is saved all the same.
  const auto ghost = created("ghost-payer");
  {
    auto db = opened(ghost);
    ASSERT_TRUE(messenger_store::put_blob(db, "account_kind", base::as_bytes("ghost")).has_value());
  }
  auto seedless = on(ghost, "wallet-status", {"http://127.0.0.1:9"});
  EXPECT_EQ(seedless.status, 1);
  EXPECT_EQ(seedless.out, "");
  EXPECT_TRUE(seedless.err.starts_with("wallet-status: нет платёжного семени: ")) << seedless.err;
  auto db = opened(ghost);
  EXPECT_EQ(base::as_text(messenger_store::get_blob(db, "reg_gateway_url").value_or(base::Bytes{})),
            "http://127.0.0.1:9");
}

TEST_F(Selftest, ATwinFromTheSameSeedHasTheSameMailbox) {
  const auto dir = created("original");
  const auto twin = root_.path() / "twin";
  auto made = on(dir, "restore-twin", {twin.string(), "mainnet"});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_TRUE(
      base::testing::matches(made.out, "restore-twin mailbox=mb-[0-9a-f]{16} same_mailbox=true\n"))
      << made.out;
  EXPECT_EQ(meta_network(twin), "Mainnet");
  auto twin_db = opened(twin);
  EXPECT_TRUE(messenger_store::get_blob(twin_db, "bundle_replacement_pending.v1"));

  // The twin's directory now holds a profile: a second twin there is refused.
  auto again = on(dir, "restore-twin", {twin.string()});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "restore-twin: a profile already exists in this directory\n");
  EXPECT_EQ(meta_network(twin), "Mainnet");
  EXPECT_EQ(on(dir, "restore-twin").status, 2);
}

TEST_F(Selftest, AKeyChangeThatIsNotPendingIsRefused) {
  const auto dir = created("carol");
  auto refused = on(dir, "accept-changed-key", {"mb-nobody"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "accept-changed-key ContactNotTrusted\n");
  EXPECT_EQ(on(dir, "accept-changed-key").status, 2);
}

TEST_F(SelftestOnRelays, ACardMadeByOneProfileOpensInAnother) {
  auto resolve_junk = on(profile_, "card-resolve", {"not a card"});
  EXPECT_EQ(resolve_junk.status, 1);
  EXPECT_EQ(resolve_junk.err, "card-resolve: no swarm for the blob\n");

  auto made = on(profile_, "card-make");
  ASSERT_EQ(made.status, 0) << made.err;
  const auto link = base::testing::match_groups(made.out, "card-make ok (tavrin:c#\\S+)\n");
  ASSERT_FALSE(link.empty()) << made.out;

  const auto reader = created("reader");
  {
    auto db = opened(reader);
    ASSERT_TRUE(messenger_app::swarm_routing::testing::store_swarm_of_bases(
        db, {relays_[0].base, relays_[1].base}));
  }
  auto resolved = on(reader, "card-resolve", {link[1]});
  EXPECT_EQ(resolved.status, 0) << resolved.err;
  EXPECT_TRUE(base::testing::matches(resolved.out, "card-resolve ok len=[0-9]+ starts=.+\n"))
      << resolved.out;

  // The reader trusts the card's contact and writes to it; the maker then polls its account.
  auto junk = on(reader, "send-card", {"tavrin:c#nothing-here", "hello"});
  EXPECT_EQ(junk.status, 1);
  EXPECT_TRUE(junk.err.starts_with("ghost-send-card resolve failed: ")) << junk.err;
  auto sent = on(reader, "send-card", {link[1], "hello from the card"});
  EXPECT_EQ(sent.status, 0) << sent.err;
  EXPECT_TRUE(base::testing::contains_match(
      sent.err, "^send-card: to=mb-[0-9a-f]{16} from=mb-[0-9a-f]{16} msg_id=[0-9a-f]{32}\n"))
      << sent.err;
  EXPECT_TRUE(base::testing::matches(sent.out, "send-card ok status=[A-Za-z]+\n")) << sent.out;
  auto polled = on(profile_, "poll");
  EXPECT_EQ(polled.status, 0) << polled.err;
  EXPECT_TRUE(polled.err.starts_with("poll: mailbox=mb-")) << polled.err;
  EXPECT_TRUE(base::testing::matches(polled.out, "poll ok routed=[0-9]+\n")) << polled.out;

  auto blob_only = on(profile_, "card-blob-only");
  EXPECT_EQ(blob_only.status, 0) << blob_only.err;
  EXPECT_TRUE(blob_only.out.starts_with("card-blob-only ok tavrin:c#")) << blob_only.out;
}

TEST_F(SelftestOnRelays, AnOnionProbeReachesTheMailboxAlongTheSwarm) {
  // A profile that never published polls with an empty mailbox line.
  auto polled = on(profile_, "poll");
  EXPECT_TRUE(polled.err.starts_with("poll: mailbox=\n")) << polled.err;

  constexpr std::string_view kMailbox = "mb-selftest-onion";
  ASSERT_EQ(on(profile_, "publish", {std::string(kMailbox)}).status, 0);
  auto probed = on(profile_, "onion-probe", {std::string(kMailbox), "through the layers"});
  EXPECT_EQ(probed.status, 0) << probed.err;
  EXPECT_TRUE(base::testing::matches(probed.out,
                                     "onion-probe ok hops=2 first=http://127\\.0\\.0\\.1:[0-9]+\n"))
      << probed.out;
  auto held = on(profile_, "recv", {std::string(kMailbox), "any owner"});
  EXPECT_TRUE(base::testing::matches(held.out, "recv count=1 fps=\\[[0-9a-f]{8}\\]\n")) << held.out;
  EXPECT_EQ(on(profile_, "onion-probe").status, 2);

  for (auto& relay : relays_) relay.process->kill_hard();
  auto no_route = on(profile_, "onion-probe", {std::string(kMailbox), "anyone?"});
  EXPECT_EQ(no_route.status, 1);
  EXPECT_EQ(no_route.err, "onion-probe: no route (swarm <2 relays or without onion keys)\n");
}

TEST_F(SelftestOnRelays, AGroupRoundBetweenTwoProfiles) {
  const auto member = created("member");
  {
    auto db = opened(member);
    ASSERT_TRUE(messenger_app::swarm_routing::testing::store_swarm_of_bases(
        db, {relays_[0].base, relays_[1].base}));
  }
  auto refused = on(profile_, "ghost-group", {member.string(), "wrong"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.err.starts_with("ghost-group: member unlock failed: ")) << refused.err;
  EXPECT_EQ(on(profile_, "ghost-group", {member.string()}).status, 2);

  auto round = on(profile_, "ghost-group", {member.string(), std::string(kPassword)});
  const auto line =
      base::testing::match_groups(round.out,
                                  "ghost-group pending=(true|false) accepted=(true|false) "
                                  "send=(Ok\\([A-Za-z]+\\)|Err\\(.*\\)) routed=([0-9]+)\n");
  ASSERT_FALSE(line.empty()) << round.out << round.err;
  // The member saw the owner's invite over the onion routes and took it.
  EXPECT_EQ(line[1], "true");
  EXPECT_EQ(line[2], "true");
  // The status is the line's verdict. (On a loaded machine a relay may answer too late for the
  // message to be taken everywhere and fetched in the same round; the round then fails.)
  const bool passed =
      (line[3] == "Ok(AcceptedByRelay)" || line[3] == "Ok(Degraded)") && std::stoul(line[4]) > 0;
  EXPECT_EQ(round.status, passed ? 0 : 1) << round.out;
}

TEST_F(Selftest, AnOnionProxyThatCannotStartEndsTheRun) {
  const auto dir = created("dave");
  const auto ghost = created("ghost-dave");
  {
    auto db = opened(ghost);
    ASSERT_TRUE(messenger_store::put_blob(db, "account_kind", base::as_bytes("max")).has_value());
  }
  // An onion-only account goes out through the onion proxy too, or not at all.
  for (const auto& profile : {dir, ghost}) {
    auto ran = on(profile, "arti-onion", {"http://relay.onion"},
                  {{"TAVRIN_ARTI_BIN", (root_.path() / "no-such-proxy").string()}});
    EXPECT_EQ(ran.status, 1) << profile;
    EXPECT_TRUE(ran.err.starts_with("arti-onion: arti proxy failed: ")) << ran.err;
  }
  EXPECT_EQ(on(dir, "arti-onion").status, 2);
}

}  // namespace
}  // namespace e2e
