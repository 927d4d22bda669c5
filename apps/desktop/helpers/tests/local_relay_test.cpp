// The local relay started for real: the built tavrin-relay-server as a detached child on a free
// loopback port, found through TAVRIN_RELAY_BIN, with the environment's requests, refusals and
// reports; a child that ends is reaped and reported.
#include "app_lib/helpers/local_relay.h"

#include <gtest/gtest.h>

#include <mutex>

#include "helpers_test_support.h"
#include "messenger_app/face/testing/relay_clients.h"

namespace app_lib {
namespace {

using testing::ScopedEnv;

// Each test runs with the relay variables reset and its own store directory. The destructor body
// kills new children before the members go, so relays end while the directory still exists and
// before the environment is restored.
class LocalRelay : public ::testing::Test {
 protected:
  // The child snapshot is taken before a test launches anything, so each later difference from it
  // counts only that test's processes.
  LocalRelay()
      : env_{{"TAVRIN_RELAY_BIN", TAVRIN_RELAY_SERVER_BIN},
             {"TAVRIN_RELAY_ADDR", std::nullopt},
             {"TAVRIN_DEV_LOCAL_RELAY", std::nullopt},
             {"TAVRIN_RELAY_TLS", std::nullopt}},
        before_(testing::own_children()) {}
  ~LocalRelay() override { testing::kill_children_since(before_); }

  // The lines reach a sink the waiter threads share, since a relay killed at the end of a test
  // is reported after the fixture is gone.
  struct Lines {
    std::mutex mutex;
    std::vector<std::string> lines;
  };

  LocalRelayStart ensure() {
    // The callback owns a share of the sink and does not capture the fixture, so a late report
    // writes to live memory.
    return ensure_local_relay(root_.path(), [sink = sink_](std::string_view line) {
      std::lock_guard lock(sink->mutex);
      sink->lines.emplace_back(line);
    });
  }
  // A copy is returned under the lock, since a waiter thread may append while the test compares.
  std::vector<std::string> lines() {
    std::lock_guard lock(sink_->mutex);
    return sink_->lines;
  }

  ScopedEnv env_;
  std::set<int> before_;
  messenger_app::testing::TempDir root_;
  std::shared_ptr<Lines> sink_ = std::make_shared<Lines>();
};

TEST_F(LocalRelay, StartsARealRelayOnTheTrimmedAddress) {
  uint16_t port = testing::free_port();
  std::string address = "127.0.0.1:" + std::to_string(port);
  // Leading spaces and a trailing tab surround the address, while the expected report and the
  // listening port use the trimmed form.
  env_.set("TAVRIN_RELAY_ADDR", "  " + address + "\t");
  ASSERT_EQ(ensure(), LocalRelayStart::Launched);
  EXPECT_EQ(lines(), std::vector<std::string>{"launched local relay: " +
                                              std::string(TAVRIN_RELAY_SERVER_BIN) + " on " +
                                              address});
  // Launched only says that the process was spawned; the client below needs the port to be open,
  // so the test waits for it.
  ASSERT_TRUE(testing::wait_until([&] { return testing::listens(port); })) << lines().size();

  // It serves TLS on its own self-signed key, which loopback clients accept unpinned.
  auto client = messenger_app::face::testing::core_relay_client(
      "https://" + address, messenger_app::face::TransportConfig::direct());
  ASSERT_TRUE(client.has_value());
  auto info = client->relay_info();
  ASSERT_TRUE(info.has_value()) << messenger_relay_client::display(info.error());
  EXPECT_EQ(info->operator_label, "локальный (self-host)");
  EXPECT_TRUE(info->blobs);
  EXPECT_TRUE(std::filesystem::exists(root_.path() / "relay-local.sqlite"));

  // Now the port answers: a second start leaves it alone.
  auto children = testing::own_children();
  EXPECT_EQ(ensure(), LocalRelayStart::AlreadyListening);
  EXPECT_TRUE(testing::children_since(children).empty());
}

TEST_F(LocalRelay, ATakenPortStartsNothing) {
  // The test's own listening socket stands in for a running relay, so the port answers without any
  // child.
  testing::HeldPort taken(true);
  env_.set("TAVRIN_RELAY_ADDR", "127.0.0.1:" + std::to_string(taken.port()));
  EXPECT_EQ(ensure(), LocalRelayStart::AlreadyListening);
  EXPECT_TRUE(lines().empty());
  EXPECT_TRUE(testing::children_since(before_).empty());
}

TEST_F(LocalRelay, RequestsThatStartNothingSilently) {
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt},
      {std::nullopt, "true"},
      {std::nullopt, " 1"},
      {"   ", std::nullopt},
      {"192.168.1.5:8090", "1"},
      {"0.0.0.0:8090", std::nullopt},
      {"no-port-here", std::nullopt},
      {"name.invalid:8090", std::nullopt},
  };
  for (const auto& [address, dev] : cases) {
    env_.set("TAVRIN_RELAY_ADDR", address);
    env_.set("TAVRIN_DEV_LOCAL_RELAY", dev);
    // The reasons for not launching differ between the cases, so only the absence of a launch is
    // required; the checks after the loop add that nothing was reported or spawned.
    EXPECT_NE(ensure(), LocalRelayStart::Launched) << address.value_or("-") << dev.value_or("-");
  }
  EXPECT_TRUE(lines().empty());
  EXPECT_TRUE(testing::children_since(before_).empty());
}

TEST_F(LocalRelay, AHostNameReachesTheChildUnchanged) {
  uint16_t port = testing::free_port();
  std::string address = "localhost:" + std::to_string(port);
  env_.set("TAVRIN_RELAY_ADDR", address);
  env_.set("TAVRIN_RELAY_TLS", "0");  // inherited by the child
  ASSERT_EQ(ensure(), LocalRelayStart::Launched);
  std::set<int> started = testing::children_since(before_);
  ASSERT_EQ(started.size(), 1u);
  // The variables are read from the running process, so they include what it inherited as well as
  // what the launcher added.
  auto vars = testing::environment_of(*started.begin());
  EXPECT_EQ(vars["TAVRIN_RELAY_ADDR"], address);
  EXPECT_EQ(vars["TAVRIN_RELAY_OPERATOR"], "локальный (self-host)");
  EXPECT_EQ(vars["TAVRIN_RELAY_BLOBS"], "1");
  EXPECT_EQ(vars["TAVRIN_RELAY_DB"], (root_.path() / "relay-local.sqlite").string());
  EXPECT_EQ(vars["TAVRIN_RELAY_TLS"], "0");
  // No store key was given, so the child must carry the explicit permission for a plaintext store.
  EXPECT_EQ(vars["TAVRIN_RELAY_ALLOW_PLAINTEXT_DB"], "1");
  // This relay gets no mode, unlike the personal relay, which is started as invite-only.
  EXPECT_FALSE(vars.contains("TAVRIN_RELAY_MODE"));
  ASSERT_TRUE(testing::wait_until([&] { return testing::listens(port); }));
}

TEST_F(LocalRelay, AProgramThatCannotStartIsReported) {
  // A bare name passes the program lookup without an existence check, so the failure appears only
  // when the process is spawned.
  env_.set("TAVRIN_RELAY_BIN", "no-such-relay-program");
  env_.set("TAVRIN_RELAY_ADDR", "127.0.0.1:" + std::to_string(testing::free_port()));
  EXPECT_EQ(ensure(), LocalRelayStart::LaunchFailed);
  EXPECT_EQ(lines(), std::vector<std::string>{
                         "could not launch local relay (no-such-relay-program): No such file or "
                         "directory"});
}

TEST_F(LocalRelay, AnEarlyExitIsReapedAndReportedOnce) {
  // /bin/false starts properly and exits with status 1 at once, so the launch succeeds and the
  // exit arrives as a second line.
  env_.set("TAVRIN_RELAY_BIN", "/bin/false");
  std::string address = "127.0.0.1:" + std::to_string(testing::free_port());
  env_.set("TAVRIN_RELAY_ADDR", address);
  ASSERT_EQ(ensure(), LocalRelayStart::Launched);
  // The exit is reported from a waiter thread, so the test polls for it; the first line is the
  // launch report.
  ASSERT_TRUE(testing::wait_until([&] { return lines().size() == 2; }));
  EXPECT_EQ(lines()[1], "local relay exited (exit status 1): /bin/false on " + address);
  // An unreaped child would still be listed under /proc with this process as its parent, so an
  // empty set shows that it was waited for.
  EXPECT_TRUE(testing::children_since(before_).empty());  // no zombie is left
}

}  // namespace
}  // namespace app_lib
