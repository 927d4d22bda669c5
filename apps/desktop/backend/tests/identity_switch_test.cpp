/*
 * Checks switching between identities that are already open: the target leaves the standby list,
 * the identity being left joins its end, and each keeps its own store and worker. The tests follow
 * the active id, the session's shown identity, the saved registry and the recorded service calls
 * together, since a switch has to move them in step. Others cover refusals, the password gate for
 * certain target kinds, a standby with no worker, and the lock used for onboarding.
 */
#include "app_lib/identity_switch.h"

#include <gtest/gtest.h>

#include "app_lib/account_kind.h"
#include "app_lib/app_state.h"
#include "app_lib/network_operation.h"
#include "app_lib/testing/stored_keys.h"
#include "app_lib/unlock.h"
#include "backend_test_support.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_store/kv.h"

namespace app_lib {
namespace {

using app_lib::testing::kGhostReauthKey;

using Strings = std::vector<std::string>;

// Unlocking without a password makes default active and puts bbb and ccc on standby, in that
// order; shut is registered but does not join them. The recorded calls are cleared after the
// unlock, so a test sees only what its own switches cause.
class IdentitySwitching : public testing::AppFixture {
 protected:
  IdentitySwitching() {
    ProfileRegistry registry;
    make_identity(registry, "default", "home", 1);
    make_identity(registry, "bbb", "home", 2);
    make_identity(registry, "ccc", "home", 3);
    make_identity(registry, "shut", "home", 4, "other");
    save(registry);
    EXPECT_TRUE(unlock(app, std::nullopt).has_value());
    services.calls.clear();
  }
  std::string active() { return state->lock()->active_profile_id(); }
  // Whose worker's fetch rounds go: the identity the session shows its workers.
  bool shown(const std::filesystem::path& dir) {
    return state->lock()->shown_session->shows_identity(dir);
  }
  // Keeps the list's order, because the tests rely on where a switched identity lands.
  Strings standby_ids() {
    Strings ids;
    for (const auto& session : state->lock()->standby) ids.push_back(session.id);
    return ids;
  }
  void put_text(messenger_app::face::Profile& db, std::string_view key, std::string_view value) {
    messenger_app::testing::put(store_of(db), key, base::as_bytes(value));
  }
};

TEST_F(IdentitySwitching, ThereAndBackIsInstant) {
  ASSERT_EQ(standby_ids(), (Strings{"bbb", "ccc"}));
  EXPECT_TRUE(shown(root()));
  ASSERT_TRUE(switch_identity(app, "bbb").has_value());
  EXPECT_EQ(active(), "bbb");
  EXPECT_TRUE(shown(profile_dir(root(), "bbb")));
  EXPECT_FALSE(shown(root()));
  // The list goes from bbb, ccc to ccc, default: bbb is taken out and default is appended.
  // Switching back takes default out and appends bbb, giving ccc, bbb.
  EXPECT_EQ(standby_ids(), (Strings{"ccc", "default"}));
  // The choice is also saved, so the stored registry must agree with the state after each switch.
  EXPECT_EQ(read_registry(testing::core_profiles(), keystore, root()).active, "bbb");
  ASSERT_TRUE(switch_identity(app, "default").has_value());
  EXPECT_EQ(active(), "default");
  EXPECT_TRUE(shown(root()));
  EXPECT_FALSE(shown(profile_dir(root(), "bbb")));
  EXPECT_EQ(standby_ids(), (Strings{"ccc", "bbb"}));
  EXPECT_EQ(read_registry(testing::core_profiles(), keystore, root()).active, "default");
  // Nothing was opened, started or stopped: only resumes and publications.
  EXPECT_EQ(services.calls, (Strings{"resume-confirms", "retry-rotation", "publish-mailbox",
                                     "resume-confirms", "retry-rotation", "publish-mailbox"}));
  {
    auto backend = state->lock();
    EXPECT_EQ(backend->profile_dir, root());
    // Workers travel with their identity: default gets back the worker of its own directory, and
    // bbb's goes to standby with it.
    EXPECT_EQ(backend->worker->profile_dir(), root());
    EXPECT_EQ(backend->standby.back().dir, profile_dir(root(), "bbb"));
    EXPECT_EQ(backend->standby.back().worker->profile_dir(), profile_dir(root(), "bbb"));
  }
  // One live worker each shows that the switches neither started a second one nor stopped the
  // first.
  for (const char* id : {"bbb", "ccc"}) EXPECT_EQ(services.workers.live_workers[id], 1) << id;
}

TEST_F(IdentitySwitching, RefusalsChangeNothing) {
  ASSERT_TRUE(switch_identity(app, "default").has_value());  // the active one: nothing at all
  EXPECT_TRUE(services.calls.empty());
  // One id is registered but not open, the other is not registered at all; both get the same
  // answer.
  for (const char* id : {"shut", "nobody"}) {
    EXPECT_EQ(switch_identity(app, id).error(), kIdentityNotUnlocked) << id;
  }
  // Holding this admission stands for a network change in progress. It is released before the
  // final checks, which show that the refused switch left no trace.
  auto change = state->lock()->network_activity->admit_change({}).apply_now;
  EXPECT_EQ(switch_identity(app, "bbb").error(), kNetworkChangeInProgress);
  change.reset();
  EXPECT_EQ(active(), "default");
  EXPECT_EQ(standby_ids(), (Strings{"bbb", "ccc"}));
  EXPECT_TRUE(services.calls.empty());
}

// The re-authentication setting of the identity being left against the target's stored kind.
// A blank or missing kind is an ordinary profile; an unrecognised one, or bytes that are no
// text, enforced.
TEST_F(IdentitySwitching, GateTable) {
  const std::optional<std::string> absent;
  // Only the exact text 0 turns the gate off: with a max target, 0 passes while 00, false and a
  // missing setting are refused. With the gate on, private, open and blank kinds still pass. The
  // last row's lone \xe1 byte is not valid UTF-8.
  struct Row {
    std::optional<std::string> option;
    std::optional<std::string> target_kind;
    bool refused;
  } rows[] = {
      {"0", "max", false},      {"00", "max", true},        {"false", "max", true},
      {absent, "max", true},    {absent, "private", false}, {"00", "open", false},
      {absent, absent, false},  {"0", absent, false},       {absent, "ghost", true},
      {absent, "banana", true}, {absent, "", false},        {absent, " \t", false},
      {absent, "m\xe1x", true},
  };
  for (const auto& row : rows) {
    auto backend = state->lock();
    auto& own = *backend->db;
    // Index 0 is bbb. The gate is asked directly and no switch happens, so the same pair of stores
    // serves every row.
    auto& target = *backend->standby[0].db;
    if (row.option) {
      put_text(own, kGhostReauthKey, *row.option);
    } else {
      (void)messenger_store::delete_blobs_with_prefix(store_of(own), kGhostReauthKey);
    }
    if (row.target_kind) {
      put_text(target, "account_kind", *row.target_kind);
    } else {
      (void)messenger_store::delete_blobs_with_prefix(store_of(target), "account_kind");
    }
    // The setting is read from the profile being left, the kind from the target's own store.
    EXPECT_EQ(instant_switch_into_standby_gated(*backend, 0), row.refused)
        << row.option.value_or("<absent>") << " × " << row.target_kind.value_or("<absent>");
  }
  // Beyond the list: the target's kind is blank, so even the open option lets it through.
  auto backend = state->lock();
  EXPECT_FALSE(instant_switch_into_standby_gated(*backend, 7));
  lock_backend(*backend);
  EXPECT_FALSE(instant_switch_into_standby_gated(*backend, 0));  // no open store: option off
}

TEST_F(IdentitySwitching, GatedTargetAsksForThePassword) {
  {
    auto backend = state->lock();
    // Index 1 is ccc. No setting has been stored in default, and a missing one counts as on, so
    // the first switch is refused.
    put_text(*backend->standby[1].db, "account_kind", "max");
  }
  EXPECT_EQ(switch_identity(app, "ccc").error(), kGhostReauthRequired);
  EXPECT_EQ(active(), "default");
  // Turning the setting off is enough for the same switch to succeed, with no new unlock in
  // between.
  ASSERT_TRUE(set_ghost_reauth_on_switch(*state, false).has_value());
  EXPECT_TRUE(switch_identity(app, "ccc").has_value());
  EXPECT_EQ(active(), "ccc");
}

TEST_F(IdentitySwitching, StandbyWithoutWorkerAndLockForOnboarding) {
  {
    auto backend = state->lock();
    backend->standby[0].worker.reset();
  }
  ASSERT_TRUE(switch_identity(app, "bbb").has_value());
  {
    auto backend = state->lock();
    // The switch succeeds without a worker and does not start one for the target; the worker of
    // the identity being left still moves to standby.
    EXPECT_FALSE(backend->worker);
    EXPECT_EQ(backend->standby.back().worker->profile_dir(), root());
  }
  lock_for_onboarding(*state);
  EXPECT_TRUE(state->lock()->locked());
  EXPECT_TRUE(standby_ids().empty());
  // Locking closes the active and standby sessions but keeps the id of the last active identity.
  EXPECT_EQ(active(), "bbb");
  // Covers bbb's worker, dropped by hand above, as well as those the lock had to stop.
  for (const auto& [dir, count] : services.workers.live_workers) EXPECT_EQ(count, 0) << dir;
  lock_for_onboarding(*state);  // nothing open: nothing changes
  EXPECT_TRUE(state->lock()->locked());
}

}  // namespace
}  // namespace app_lib
