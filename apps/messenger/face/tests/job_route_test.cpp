// The routes the core takes for the jobs a command posts in one call, over a real profile
// database: the account's device jobs, which a profile whose network set-up names a registry
// posts on its plain route before it knows any relay (but not while a rotation is recovered),
// and a send's route, which refuses the self-hosted relay while its invite needs renewal.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "messenger_app/core/sends.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/fake_relays.h"
#include "messenger_app/face/testing/fake_worker.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/face/testing/recording_session.h"
#include "messenger_app/face/testing/session_over.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_app/testing/stored_keys.h"

namespace messenger_app::face {
namespace {

using messenger_app::testing::kNetworkSettingsKey;
using Kind = decltype(Error::kind);

constexpr std::string_view kRelay = "https://relay.example";
constexpr std::string_view kOwnMailbox = "mb-own";

struct RecordedProfile {
  messenger_app::testing::TempDir dir;
  Profile db = profile_over(messenger_app::testing::scratch_db(dir));
  std::vector<std::string> calls;
  testing::RecordingSession session{calls, []() -> Session& { return core_session(); }};
  testing::FakeWorker worker{dir.path(), session.feed};

  RecordedProfile() {
    EXPECT_TRUE(core_session().contacts().remember_own_mailbox(db, kOwnMailbox));
  }
  void save_relay() {
    messenger_app::testing::put_text(store_of(db), kNetworkSettingsKey,
                                     R"({"relay_url":"https://relay.example"})");
  }
  void name_registry(std::string url) {
    ASSERT_TRUE(
        core_session().first_contact().keep_lan_config(db, {.registry_url = std::move(url)}));
  }
};

TEST(DeviceJobRoute, ARegistryNamedStandsInForTheRouteUntilARelayIsKnown) {
  struct Case {
    const char* name;
    bool relay_saved;
    std::optional<std::string> registry;
    bool rotation_pending;
    std::optional<Error> refusal;  // none: posted, through the saved relay if any
  };
  const Error no_relay{DevicesError::NoRelay, ""};
  const Error pending{DevicesError::Refused, std::string(kRotationPendingRefusal)};
  const Case cases[] = {
      {"the saved relay", true, std::nullopt, false, std::nullopt},
      {"no relay, no registry", false, std::nullopt, false, no_relay},
      {"a blank registry names none", false, "  ", false, no_relay},
      {"no relay yet, a registry named: the plain route", false, "http://127.0.0.1:9", false,
       std::nullopt},
      {"a rotation recovery pending", true, std::nullopt, true, pending},
      {"a rotation recovery pending holds the job, a registry named or not", true,
       "http://127.0.0.1:9", true, pending},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedProfile profile;
    if (c.relay_saved) profile.save_relay();
    if (c.registry) profile.name_registry(*c.registry);
    if (c.rotation_pending) {
      ASSERT_TRUE(core_session().rotation().mark_rotation_recovery_pending(profile.db));
    }
    std::vector<testing::RecordedJob> expected;
    for (auto [job, recorded] :
         {std::pair{DeviceJob::PublishList, "publish-device-list"},
          std::pair{DeviceJob::Register, "md-register"}, std::pair{DeviceJob::Sync, "md-sync"}}) {
      auto queued =
          profile.session.devices().queue_job(profile.db, profile.worker, std::nullopt, job);
      if (c.refusal) {
        ASSERT_FALSE(queued) << recorded;
        EXPECT_EQ(queued.error().kind, c.refusal->kind) << recorded;
        EXPECT_EQ(queued.error().detail, c.refusal->detail) << recorded;
        continue;
      }
      ASSERT_TRUE(queued) << recorded;
      expected.push_back({.job = recorded,
                          .dir = profile.dir.path().filename().string(),
                          .relay = c.relay_saved ? std::string(kRelay) : "",
                          .fields = {}});
    }
    EXPECT_EQ(profile.session.jobs, expected);
  }
}

// Only a send whose path is the self-hosted relay waits for a renewed invite: a swarm, or no
// relay at all, is not the personal relay's to refuse.
TEST(SendRoute, OnlyTheSelfHostedPathRefusesAStaleInvite) {
  struct Case {
    const char* what;
    bool renewal_due;
    SendPath path;
    bool refused;
  } cases[] = {
      {"stale, to the self-hosted relay", true, {SendPath::SelfHost{"http://127.0.0.1:9"}}, true},
      {"stale, to a swarm", true, {SendPath::Swarm{2}}, false},
      {"stale, no relay", true, {SendPath::NoRelay{}}, false},
      {"stale, the list unavailable", true, {SendPath::ListUnavailable{}}, false},
      {"renewed, to the self-hosted relay",
       false,
       {SendPath::SelfHost{"http://127.0.0.1:9"}},
       false},
  };
  messenger_app::testing::TempDir dir;
  Profile db = profile_over(messenger_app::testing::scratch_db(dir));
  const RelayTarget network{std::string(kRelay), TransportConfig::direct()};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeRelays relays;
    relays.renewal_due = c.renewal_due;
    relays.path = c.path;
    testing::SessionOver session;
    session.relays_family = &relays;
    auto target = send_target(session, db, network, "mb");
    if (c.refused) {
      ASSERT_FALSE(target);
      EXPECT_EQ(target.error().kind, Kind(TextsError::StalePersonalInvite));
    } else {
      ASSERT_TRUE(target);
      EXPECT_EQ(*target, network);
    }
  }
}

// The same over the core's own relays: an invite token kept without its enrollment needs
// renewal, and refuses a send only once the self-hosted relay is its path.
TEST(SendRoute, AStaleInviteRefusesTheSelfHostedRelayOfTheProfile) {
  messenger_app::testing::TempDir dir;
  Profile db = profile_over(messenger_app::testing::scratch_db(dir));
  const RelayTarget network{std::string(kRelay), TransportConfig::direct()};
  EXPECT_TRUE(send_target(core_session(), db, network, "mb"));
  messenger_app::testing::put_text(store_of(db), "personal_relay_invite_token", "tok");
  EXPECT_TRUE(send_target(core_session(), db, network, "mb"));  // no self-hosted relay
  ASSERT_TRUE(core_session().relays().set_self_host_relay(db, "http://127.0.0.1:9"));
  auto refused = send_target(core_session(), db, network, "mb");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind(TextsError::StalePersonalInvite));
}

}  // namespace
}  // namespace messenger_app::face
