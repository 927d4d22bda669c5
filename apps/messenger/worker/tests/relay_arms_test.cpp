// The probe and sync arms on a real profile, against stand-in relays where one is needed: the
// probe's texts, the sync arms' refresh request, first publication and the publication again
// of a bundle that found no relay, and the MLS outbox that a cancelled race leaves in order.
#include <gtest/gtest.h>

#include "json/codec.h"
#include "messaging_arms.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/publication/key_publication.h"
#include "messenger_app/registration/prekey_notes.h"
#include "messenger_app/worker/failure_texts.h"
#include "messenger_app/registration/device_list_due.h"
#include "messenger_app/mls/outbox.h"
#include "messenger_app/swarm_routing/swarm_sources.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_relay_client/testing/fake_relay.h"
#include "messenger_relay_protocol/service.h"
#include "messenger_store/contacts.h"
#include "messenger_store/kv.h"
#include "scripted_services.h"

namespace {

using namespace messenger_app::runtime;
using namespace messenger_app::runtime::testing;
namespace messaging = messenger_app::messaging;
namespace store = messenger_store;
namespace rc = messenger_relay_client;
namespace mls = messenger_app::mls;
namespace routing = messenger_app::swarm_routing;

TEST_F(MessagingArms, TheProbeTellsWhatItFound) {
  messenger_relay_protocol::RelayInfo info;
  info.protocol_version = 3;
  info.mode = messenger_relay_protocol::RelayMode::InviteOnly;
  info.max_envelope_bytes = 65536;
  info.message_ttl_secs = 604800;
  info.padding_supported = true;
  rc::testing::FakeRelay relay(rc::testing::FakeAnswer{200, wire_json::to_json(info)});
  rc::testing::FakeRelay old(rc::testing::FakeAnswer{404, ""});
  rc::TransportConfig needs_proxy;
  needs_proxy.proxy_required = true;

  struct Case {
    RelayTarget target;
    std::string detail;
    bool ok;
  };
  const Case cases[] = {
      {target(relay.base()),
       "direct · mode=InviteOnly · max envelope 65536 B · TTL 604800 s · proto v3 · padding yes",
       true},
      {target(old.base()), "direct · endpoint not found (old relay?)", false},
      {target("http://127.0.0.1:1"), "direct · TCP unreachable / not responding", false},
      {target("ftp://127.0.0.1"), "invalid relay URL", false},
      {{"http://127.0.0.1:9", needs_proxy}, "proxy required but not configured", false},
      {target("http://relay.example"), "TLS pin refused (NotHttps): ", false},
      {target("https://relay.example"), "TLS pin refused (NoPin): ", false},
  };
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.relay);
    post(Job{jobs::ProbeRelay{c.target}});
    auto event = harness_.wait_event(*worker_, [](const UiEvent&) { return true; });
    ASSERT_TRUE(event);
    const auto* probe = std::get_if<events::RelayProbe>(&event->kind);
    ASSERT_TRUE(probe);
    EXPECT_TRUE(probe->detail.starts_with(c.detail)) << probe->detail;
    if (!c.detail.ends_with(": ")) {
      EXPECT_EQ(probe->detail, c.detail);
    }
    EXPECT_EQ(probe->ok, c.ok);
  }
  EXPECT_EQ(relay.only_request().path, "/v1/relay/info");
}

TEST_F(MessagingArms, APinnedRelayThatPresentsAnotherKeyIsNamedInTheProbe) {
  auto certificate = http::testing::TestCertificate::make({.ip_address = "127.0.0.1"});
  rc::testing::FakeRelay relay([](const rc::testing::SeenRequest&) { return rc::testing::FakeAnswer{}; },
                               http::testing::TlsIdentity{certificate});
  rc::Sha256 wrong{};
  wrong.fill(0x55);
  start();
  post(Job{jobs::ProbeRelay{{relay.base(), rc::TransportConfig::direct().with_tls_pin(
                                               {wrong, std::nullopt})}}});
  auto event = harness_.wait_event(*worker_, [](const UiEvent&) { return true; });
  ASSERT_TRUE(event);
  const auto& probe = std::get<events::RelayProbe>(event->kind);
  EXPECT_TRUE(probe.detail.starts_with("direct · TLS pin refused (PinMismatch): ")) << probe.detail;
  EXPECT_FALSE(probe.ok);
}

TEST_F(MessagingArms, SyncsThatFindNothingAskForARefreshAndReportTheirCount) {
  // A second member stands at the front of the ring, so the worker's own checks never take
  // the request: what the arms asked for stays visible.
  auto budget = MailboxRefreshBudget::create();
  auto front = MailboxRefresh::join(budget, {});
  WorkerPolicies policies;
  policies.mailbox_refresh.emplace(MailboxRefresh::join(budget, {}));
  start(std::move(policies));

  std::vector<Job> jobs;
  jobs.push_back(Job{jobs::SyncAll{target()}});
  EXPECT_EQ(run(std::move(jobs)), (std::vector<UiEvent>{UiEvent{events::SyncCount{"all", 0}}}));
  EXPECT_TRUE(budget->refresh_requested());
}

TEST_F(MessagingArms, ASyncPublishesADeviceListThatIsDueUntilOneGoesOut) {
  auto devices = std::make_shared<ScriptedDevices>();
  services_->devices = devices;
  MUST(messenger_app::registration::mark_device_list_due(*db_));
  devices->fail = true;
  start();
  const std::vector<std::string> publication{"device-prekeys " + target().relay,
                                              "link-self " + target().relay};
  auto sync = [&] {
    std::vector<Job> jobs;
    jobs.push_back(Job{jobs::SyncAll{target()}});
    return run(std::move(jobs));
  };
  EXPECT_EQ(sync(), (std::vector<UiEvent>{UiEvent{events::SyncCount{"all", 0}}}));
  EXPECT_EQ(devices->calls, publication);
  EXPECT_EQ(messenger_app::registration::device_list_due(*db_), 1u);
  // The relays take it at the next sync; after that no sync publishes it again.
  devices->fail = false;
  sync();
  EXPECT_EQ(messenger_app::registration::device_list_due(*db_), std::nullopt);
  sync();
  std::vector<std::string> twice = publication;
  twice.insert(twice.end(), publication.begin(), publication.end());
  EXPECT_EQ(devices->calls, twice);
}

TEST_F(MessagingArms, OnlyTheFirstChatSyncPublishes) {
  MUST(store::put_blob(*db_, "my_mailbox", base::as_bytes("mb-own")));
  start();
  std::vector<Job> jobs;
  jobs.push_back(Job{jobs::Sync{target(), "chat-bob", "bob"}});
  jobs.push_back(Job{jobs::Sync{target(), "chat-bob", "bob"}});
  auto reported = run(std::move(jobs));
  // Nothing can be published or polled here: one failed publication, two failed polls.
  ASSERT_EQ(reported.size(), 3u);
  const auto* published = std::get_if<events::PublishResult>(&reported[0].kind);
  ASSERT_TRUE(published);
  EXPECT_EQ(published->tag, "mb-own");
  EXPECT_FALSE(published->ok);
  for (size_t i : {1u, 2u}) {
    const auto* failed = std::get_if<events::SyncFailed>(&reported[i].kind);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->chat_id, "chat-bob");
  }
}

// A bundle whose publication found no relay answering is published again by the first mail
// sync that reaches one, and its success is reported (which takes the page's notice away); a
// sync whose relays do not answer tries nothing, and once it went out no sync publishes again.
TEST_F(MessagingArms, ABundleThatFoundNoRelayIsPublishedAgainOnceARelayAnswers) {
  rc::testing::FakeRelay relay([](const rc::testing::SeenRequest& request) {
    if (request.path == "/v1/mailbox/poll") return rc::testing::FakeAnswer{200, "[]"};
    if (request.path == "/v1/prekeys/publish") return rc::testing::FakeAnswer{200, R"({"status":"published"})"};
    return rc::testing::FakeAnswer{404, ""};
  });
  auto swarm_at = [&](const std::string& base) {
    ASSERT_TRUE(routing::store_chain_swarm(
        *db_, routing::testing::fresh_chain_swarm({routing::testing::endpoint("r0", base)})));
  };
  ASSERT_NO_FATAL_FAILURE(swarm_at("http://127.0.0.1:9"));
  ASSERT_FALSE(messaging::cached_publish(*db_, rc::TransportConfig::direct(), "mb-own"));
  ASSERT_TRUE(messenger_app::registration::prekey_publish_error(*db_));
  start();
  auto sync = [&] {
    std::vector<Job> jobs;
    jobs.push_back(Job{jobs::SyncAll{target()}});
    return run(std::move(jobs));
  };
  auto publications = [&] {
    size_t n = 0;
    for (const auto& seen : relay.requests()) n += seen.path == "/v1/prekeys/publish";
    return n;
  };
  for (const UiEvent& event : sync()) EXPECT_FALSE(std::holds_alternative<events::PublishResult>(event.kind));

  ASSERT_NO_FATAL_FAILURE(swarm_at(relay.base()));
  const auto reported = sync();
  EXPECT_EQ(publications(), 1u);
  const auto published = std::find_if(reported.begin(), reported.end(), [](const UiEvent& e) {
    return std::holds_alternative<events::PublishResult>(e.kind);
  });
  ASSERT_NE(published, reported.end());
  EXPECT_EQ(*published, (UiEvent{events::PublishResult{"mb-own", std::string(kBundlePublished), true}}));
  EXPECT_FALSE(messenger_app::registration::prekey_publish_error(*db_));
  sync();
  EXPECT_EQ(publications(), 1u);
}

TEST_F(MessagingArms, AShutdownDuringTheMlsDrainLeavesTheUnsentItemsQueuedInOrder) {
  // Bob's mailbox is served by a relay that holds the first request: the set-up of the session
  // that the first item needs.
  rc::testing::FakeRelay relay(rc::testing::FakeAnswer{404, ""});
  ASSERT_TRUE(routing::store_chain_swarm(
      *db_, routing::testing::fresh_chain_swarm({routing::testing::endpoint("r0", relay.base())})));
  MUST(messaging::ensure_device_identity(*db_));
  MUST(store::put_crypto_contact(*db_, "bob", std::nullopt, {}, store::kTrustUnverified));
  const std::vector<mls::OutgoingItem> items = {{"bob", "mb-bob", base::to_bytes("commit-1")},
                                                {"bob", "mb-bob", base::to_bytes("commit-2")},
                                                {"carol", "mb-carol", base::to_bytes("welcome")}};
  MUST(mls::push_out(*db_, items));
  Latch held;
  relay.stop_at_request(1, [&] { held.open(); });
  start();
  post(Job{jobs::SyncAll{target()}});
  ASSERT_TRUE(held.wait_for(std::chrono::seconds(5)));
  worker_->shutdown();
  EXPECT_EQ(MUST(mls::queued_out(*db_)), items);
}
}  // namespace
