/*
 * Runs unlock() on profiles made in the fixture's root and checks its answer, the locked or open
 * state, and the work it asked of the recording services. Those services keep the steps as text in
 * the order they came, and count live workers by name. A refused unlock must leave the session
 * locked, and the tests that look at the services expect no step from it. A successful one opens
 * the main profile first and then the siblings of its group as standby sessions.
 */
#include "app_lib/unlock.h"

#include <gtest/gtest.h>

#include "app_lib/network_operation.h"
#include "app_lib/phrase_checks.h"
#include "backend_test_support.h"
#include "base/testing/text_patterns.h"
#include "messenger_app/face/core_session.h"

namespace app_lib {
namespace {

using Strings = std::vector<std::string>;
using messenger_app::testing::EnvGuard;

class Unlocking : public testing::AppFixture {
 protected:
  // The main profile's worker is recorded under the last part of its directory, not under the id
  // "default".
  std::string name() const { return root().filename().string(); }
  Strings standby_ids() {
    Strings ids;
    for (const auto& session : state->lock()->standby) ids.push_back(session.id);
    return ids;
  }
  // The gate hands out a lease again: nothing kept the one the command took.
  bool lease_free() { return state->lock()->network_activity->try_enter().has_value(); }
};

TEST_F(Unlocking, RefusalsLeaveTheSessionAsItWas) {
  make_profile(root(), "private", testing::seed_of(1), "secret");
  // The last row depends on this key being in the keyring; without it that refusal would have
  // another cause.
  ASSERT_TRUE(messenger_app::face::core_session().profiles().has_registry_key(keystore, root()));
  struct Row {
    const char* what;
    // No password and an empty one are different cases: nullopt is answered with a request for a
    // password, "" is tried and found wrong.
    std::optional<std::string> password;
    std::string error;
    bool keyring_gone = false;
  } rows[] = {
      {"no password", std::nullopt, "a password is required to unlock this profile"},
      {"empty password", "", "wrong password"},
      {"wrong password", "secreT", "wrong password"},
      // The registry key lives in the keyring, which is gone: activation refuses.
      {"activation refused", "secret", std::string(kMainRootFingerprintNotSaved), true},
  };
  for (const auto& row : rows) {
    // Set on every row, so the keyring's state never carries over from the row before.
    keystore.set_available(!row.keyring_gone);
    auto refused = unlock(app, row.password);
    ASSERT_FALSE(refused.has_value()) << row.what;
    EXPECT_EQ(refused.error(), row.error) << row.what;
    EXPECT_TRUE(state->lock()->locked()) << row.what;
    EXPECT_TRUE(lease_free()) << row.what;
  }
  // Checked once after the loop: the list is not cleared between rows, so an empty one covers all
  // four refusals.
  EXPECT_TRUE(services.calls.empty());
  EXPECT_EQ(services.workers.live_workers[name()], 0);
}

// A profile database cut to half its length is reported as damaged to the right password, and
// only a wrong password is told it is wrong.
TEST_F(Unlocking, ADatabaseCutShortIsDamagedNotAWrongPassword) {
  make_profile(root(), "private", testing::seed_of(1), "secret");
  const auto db = root() / "messenger.db";
  // The first half stays in place, and the two answers below show that the password can still be
  // judged from it.
  std::filesystem::resize_file(db, std::filesystem::file_size(db) / 2);
  EXPECT_EQ(unlock(app, std::string("secret")).error(),
            "store error: database damaged: its key is right, but the file does not read back as "
            "it was written; restore it from a backup");
  EXPECT_EQ(unlock(app, std::string("secreT")).error(), "wrong password");
  EXPECT_TRUE(state->lock()->locked());
}

TEST_F(Unlocking, RefusedLeaseTouchesNothing) {
  make_profile(root(), "private", testing::seed_of(1));
  // Holding the admitted change is what makes unlock refuse. Once it is reset, the same call
  // succeeds, so nothing else stood in the way.
  auto change = state->lock()->network_activity->admit_change({}).apply_now;
  ASSERT_TRUE(change);
  auto refused = unlock(app, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kNetworkChangeInProgress);
  EXPECT_TRUE(services.calls.empty());
  EXPECT_TRUE(state->lock()->locked());
  change.reset();
  EXPECT_TRUE(unlock(app, std::nullopt).has_value());
}

TEST_F(Unlocking, OpensTheProfileThenCatchesUpAndAgainKeepsOneWorker) {
  make_profile(root(), "private", testing::seed_of(1));
  ASSERT_TRUE(unlock(app, std::nullopt).has_value());
  // The whole list is compared, so an added, missing or moved step fails here. The swarm step
  // reports 0 because this profile has no siblings.
  EXPECT_EQ(services.calls, (Strings{"lift-legacy-key", "bootstrap-defaults", "prepare-on-unlock",
                                     "spawn-worker " + name() + " after-unlock", "resume-confirms",
                                     "converge-swarm 0 standby", "retry-rotation",
                                     "publish-mailbox", "maybe-start-arti"}));
  EXPECT_FALSE(state->lock()->locked());
  EXPECT_TRUE(lease_free());

  ASSERT_TRUE(unlock(app, std::nullopt).has_value());
  // A second unlock of an open profile must not leave two workers on it: the count stays at 1.
  EXPECT_EQ(services.workers.live_workers[name()], 1);
  EXPECT_FALSE(state->lock()->locked());
}

TEST_F(Unlocking, SiblingsOpenWithTheSamePasswordOrTheirDeviceKey) {
  ProfileRegistry registry;
  registry.profiles.push_back(
      {.id = "default", .label = "Main", .account_kind = "private", .group = "home"});
  make_profile(root(), "private", testing::seed_of(1), "pw");
  // Only "bbb" and "ddd" may open: "ccc" has another password, "eee" is in another group, and
  // "fff" is a registry entry with no profile made for it, which must not fail the unlock.
  make_identity(registry, "bbb", "home", 2, "pw");
  make_identity(registry, "ccc", "home", 3, "other");
  make_identity(registry, "ddd", "home", 4);  // no password: its key is in the keyring
  make_identity(registry, "eee", "elsewhere", 5, "pw");
  registry.profiles.push_back({.id = "fff", .label = "gone", .group = "home"});
  save(registry);

  ASSERT_TRUE(unlock(app, "pw").has_value());
  EXPECT_EQ(standby_ids(), (Strings{"bbb", "ddd"}));
  EXPECT_EQ(services.workers.live_workers["bbb"], 1);
  EXPECT_EQ(services.workers.live_workers["ddd"], 1);
  EXPECT_EQ(services.workers.live_workers["ccc"] + services.workers.live_workers["eee"], 0);
  {
    auto backend = state->lock();
    for (const auto& session : backend->standby)
      EXPECT_TRUE(session.db && session.worker && session.history_key) << session.id;
  }

  // Rebuilt on the next unlock: every old standby worker stops before a new one starts.
  services.calls.clear();
  ASSERT_TRUE(unlock(app, "pw").has_value());
  auto at = [&](const std::string& call) {
    // A call that was never recorded gives the list's size, so a missing stop fails the
    // comparisons below.
    return std::find(services.calls.begin(), services.calls.end(), call) - services.calls.begin();
  };
  EXPECT_LT(at("worker-stopped bbb"), at("spawn-worker bbb after-unlock"));
  // Comparing the stop of "ddd" with the start of "bbb" rules out restarting the siblings one by
  // one.
  EXPECT_LT(at("worker-stopped ddd"), at("spawn-worker bbb after-unlock"));
  EXPECT_EQ(standby_ids(), (Strings{"bbb", "ddd"}));
  EXPECT_EQ(services.workers.live_workers["bbb"], 1);
  EXPECT_EQ(services.workers.live_workers["ddd"], 1);
}

TEST_F(Unlocking, TimingLinesOnlyForExactlyOne) {
  make_profile(root(), "private", testing::seed_of(1));
  // The first three lines must open the output in this order, each with three decimals, as in
  // "unlock_kdf 12.345"; other lines may stand around the activation line. "(.|\n)" is used
  // because a plain dot may not match a line break.
  const std::string lines =
      "unlock_kdf \\d+\\.\\d{3}\nunlock_open_db \\d+\\.\\d{3}\nunlock_descriptor \\d+\\.\\d{3}\n"
      "(.|\n)*unlock_local_activate \\d+\\.\\d{3}\n(.|\n)*";
  for (const char* value : {"1", "true", "11", "1 "}) {
    EnvGuard perf("TAVRIN_PERF_LOG", value);
    ::testing::internal::CaptureStderr();
    // The profile stays open between rounds, so the later rounds time an unlock of an open
    // profile.
    ASSERT_TRUE(unlock(app, std::nullopt).has_value());
    std::string err = ::testing::internal::GetCapturedStderr();
    if (std::string(value) == "1") {
      EXPECT_TRUE(base::testing::matches(err, lines)) << err;
    } else {
      // Looks only for the timing prefix, so other output on stderr is allowed.
      EXPECT_EQ(err.find("unlock_"), std::string::npos) << value << ": " << err;
    }
  }
}

}  // namespace
}  // namespace app_lib
