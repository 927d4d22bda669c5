// The Tor daemon commands over the system's Tor kept on loopback (the Tor network is not
// reachable here): false at the start, true once its SOCKS listener answers, killed and reaped
// by stop. The `tor` stand-in on PATH opens its port only once the test lets it, so "still
// starting" is seen for certain and a second start starts nothing.
#include <gtest/gtest.h>

#include "app_lib/helpers/tor_daemon.h"
#include "backend_test_support.h"
#include "helpers_test_support.h"

namespace app_lib {
namespace {

class TorDaemon : public testing::AppFixture {
 protected:
  TorDaemon() : env_{{"TOR_STAND_IN_GATE", (gate_dir_.path() / "go").string()}} {
    state->lock()->helpers.tor_socks_port = port_;
  }
  // Runs before the members are destroyed, so a daemon left by a failed assertion is stopped while
  // its gate directory and environment still exist.
  ~TorDaemon() override { stop_tor(*state); }

  void open_gate() { std::ofstream(gate_dir_.path() / "go") << "go"; }
  // Gives -1 when no daemon is held. It takes the state lock itself and releases it on return.
  int held_pid() {
    auto backend = state->lock();
    return backend->helpers.tor ? backend->helpers.tor->pid() : -1;
  }

  uint16_t port_ = testing::free_port();
  testing::TorOnPath tor_on_path_;
  messenger_app::testing::TempDir gate_dir_;
  testing::ScopedEnv env_;
};

TEST_F(TorDaemon, FalseWhileStartingThenTrueOnceTorListens) {
  auto first = start_tor(*state);
  ASSERT_TRUE(first.has_value()) << first.error();
  // The gate file does not exist yet, so the port cannot be open and false does not depend on
  // timing.
  EXPECT_FALSE(*first);
  int pid = held_pid();
  ASSERT_GT(pid, 0);
  auto args = testing::proc_text(pid, "cmdline");
  std::string data_dir = (root() / "tor-socks").string();
  // /proc separates arguments with NUL bytes. They are appended as chars because a NUL inside a
  // literal would end the text when it is converted to a string.
  EXPECT_NE(args.find(std::string("--SocksPort") + '\0' + std::to_string(port_) + '\0' +
                      "--DataDirectory" + '\0' + data_dir),
            std::string::npos);
  // The equality demands exactly 0700: one group or other bit, as in 0750, fails it.
  EXPECT_EQ(std::filesystem::status(data_dir).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  // Still starting: no second process.
  EXPECT_EQ(start_tor(*state).value_or(true), false);
  EXPECT_EQ(held_pid(), pid);

  open_gate();
  // start_tor doubles as the readiness poll; an error counts as not ready, so the wait goes on.
  ASSERT_TRUE(testing::wait_until([&] { return start_tor(*state).value_or(false); }));
  EXPECT_EQ(held_pid(), pid);

  stop_tor(*state);
  EXPECT_EQ(held_pid(), -1);
  // Signal 0 only tests whether the pid exists. A killed but unreaped child would still be found,
  // so failure here proves the reaping too.
  EXPECT_NE(::kill(pid, 0), 0);  // killed and reaped
  EXPECT_FALSE(testing::listens(port_));
  stop_tor(*state);  // nothing held: nothing happens
}

TEST_F(TorDaemon, ATorAlreadyListeningIsUsedAndNeverTouched) {
  testing::HeldPort someone_elses(true);
  // Replaces the fixture's free port with one that is already taken.
  state->lock()->helpers.tor_socks_port = someone_elses.port();
  EXPECT_EQ(start_tor(*state).value_or(false), true);
  EXPECT_EQ(held_pid(), -1);
  stop_tor(*state);
  EXPECT_TRUE(testing::listens(someone_elses.port()));
}

TEST_F(TorDaemon, AnExitedDaemonIsReplaced) {
  ASSERT_TRUE(start_tor(*state).has_value());
  int first = held_pid();
  ::kill(first, SIGKILL);
  // Waits until try_wait both succeeds and carries an exit status, so the next start meets a
  // daemon known to be dead. The lock is retaken for each poll.
  ASSERT_TRUE(testing::wait_until([&] {
    auto backend = state->lock();
    auto ended = backend->helpers.tor->try_wait();
    return ended && ended->has_value();
  }));
  ASSERT_TRUE(start_tor(*state).has_value());
  EXPECT_GT(held_pid(), 0);
  EXPECT_NE(held_pid(), first);
}

class RealTorDaemon : public testing::AppFixture {
 protected:
  RealTorDaemon() { state->lock()->helpers.tor_socks_port = port_; }
  ~RealTorDaemon() override { stop_tor(*state); }

  uint16_t port_ = testing::free_port();
  testing::RealTorOnPath tor_on_path_;
};

TEST_F(RealTorDaemon, TheSystemsTorAnswersSocksOnItsPortUntilStopped) {
  auto first = start_tor(*state);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_FALSE(*first);
  int pid = state->lock()->helpers.tor->pid();
  ASSERT_TRUE(testing::wait_until([&] { return start_tor(*state).value_or(false); }));
  EXPECT_EQ(state->lock()->helpers.tor->pid(), pid);
  EXPECT_TRUE(testing::socks5_answers(port_));
  // Tor keeps its state where it was told to.
  EXPECT_TRUE(std::filesystem::exists(root() / "tor-socks" / "lock"));

  stop_tor(*state);
  EXPECT_FALSE(state->lock()->helpers.tor.has_value());
  EXPECT_NE(::kill(pid, 0), 0);  // killed and reaped
  EXPECT_FALSE(testing::listens(port_));
}

TEST(TorLookup, SearchPathFirstThenTheUsualPlaces) {
  messenger_app::testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "a" / "tor");  // a directory is skipped
  std::filesystem::create_directories(dir.path() / "b");
  std::ofstream(dir.path() / "b" / "tor") << "";
  // Gives ":<dir>/a::<dir>/b": the empty entries before and between must not match or end the
  // search.
  std::string path = ":" + (dir.path() / "a").string() + "::" + (dir.path() / "b").string();
  EXPECT_EQ(resolve_tor_bin(path), dir.path() / "b" / "tor");

  const std::string_view fallbacks[] = {"/nonexistent/tor", "/"};  // a directory is skipped
  EXPECT_EQ(resolve_tor_bin((dir.path() / "a").string(), fallbacks), std::nullopt);
  const std::string fallback = (dir.path() / "b" / "tor").string();
  // The view points into the string above, which must outlive this array.
  const std::string_view found[] = {"/nonexistent/tor", fallback};
  EXPECT_EQ(resolve_tor_bin((dir.path() / "a").string(), found), fallback);
}

TEST(TorLookupCommand, NoTorAnywhereIsTheUsersError) {
  bool installed = false;
  // These paths are looked up besides PATH, so emptying PATH cannot hide a Tor installed there.
  for (std::string_view fallback : kTorFallbackPaths)
    installed = installed || std::filesystem::is_regular_file(fallback);
  if (installed) GTEST_SKIP() << "a system tor is installed";
  messenger_app::testing::TempDir empty;
  testing::ScopedEnv env{{"PATH", empty.path().string()}};
  messenger_app::testing::MemoryKeystore keystore;
  testing::RecordingUnlockSteps services;
  AppState state(empty.path(), empty.path(), std::vector<std::filesystem::path>{}, keystore,
                 services.session(), services);
  state.lock()->helpers.tor_socks_port = testing::free_port();
  auto started = start_tor(state);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "бинарь tor не найден — установите Tor для режима «Vazovo»");
}

}  // namespace
}  // namespace app_lib
