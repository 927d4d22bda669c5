// The one-to-one, contact, publication and probe arms on a real profile without a network:
// the branches of a text send before and after its attempt, the file send through a scripted
// attachments service, the trust jobs, the publication's failure, the probe's texts, the sync
// arms' refresh request, and the MLS outbox that a cancelled race leaves in order.
#include <gtest/gtest.h>

#include <fstream>

#include "arm_fakes.h"
#include "json/codec.h"
#include "messenger_app/media/outgoing_staging.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/mls/outbox.h"
#include "messenger_app/swarm_routing/swarm_sources.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/worker/job_arms.h"
#include "messenger_relay_client/testing/fake_relay.h"
#include "messenger_relay_protocol/service.h"
#include "messenger_store/accepted_sends.h"
#include "messenger_store/chats.h"
#include "messenger_store/contacts.h"
#include "staged_file.h"
#include "worker_harness.h"

namespace {

using namespace messenger_app::runtime;
using namespace messenger_app::runtime::testing;
namespace messaging = messenger_app::messaging;
namespace store = messenger_store;
namespace rc = messenger_relay_client;
namespace fs = std::filesystem;
namespace mls = messenger_app::mls;
namespace routing = messenger_app::swarm_routing;

constexpr std::string_view kFenceDetail = "invalid relay URL";

class MessagingArms : public ::testing::Test {
 protected:
  void SetUp() override { db_.emplace(harness_.open_own()); }

  void start(WorkerPolicies policies = {}) {
    services_->attachments = attachments_;
    ArmSettings settings;
    settings.jitter = {.random = [] { return std::optional<uint64_t>(0); },
                       .sleep = [](std::chrono::milliseconds) {}};
    auto spawned = harness_.spawn(WorkerHooks{.arms = job_arms(services_, std::move(settings))},
                                  std::move(policies));
    ASSERT_TRUE(spawned);
    worker_.emplace(std::move(*spawned));
  }

  void post(Job job) { ASSERT_TRUE(worker_->wipe_handle().jobs.send(std::move(job))); }

  // Posts the jobs, then a probe that cannot build its client, and answers every event that
  // came before the probe's: what the jobs reported.
  std::vector<UiEvent> run(std::vector<Job> jobs) {
    for (Job& job : jobs) post(std::move(job));
    post(Job{jobs::ProbeRelay{target("ftp://127.0.0.1")}});
    harness_.events_.clear();
    auto fence = harness_.wait_event(*worker_, [](const UiEvent& event) {
      const auto* probe = std::get_if<events::RelayProbe>(&event.kind);
      return probe && probe->detail == kFenceDetail;
    });
    EXPECT_TRUE(fence);
    return std::exchange(harness_.events_, {});
  }

  void journal(const AcceptedSend& send) {
    base::Bytes sealed = messaging::encrypt_history(
        harness_.history_key_, base::as_bytes(wire_json::to_json(send)));
    MUST(store::accept_send(*db_, send.message_id, send.contact_id, sealed));
  }
  void row(std::string_view chat, std::string_view id, std::string_view status) {
    base::Bytes body = messaging::encrypt_history(harness_.history_key_, base::as_bytes("hi"));
    MUST(store::put_chat_message(*db_, {.message_id = id,
                                        .chat_id = chat,
                                        .direction = "out",
                                        .relay_envelope_id = std::nullopt,
                                        .status = status,
                                        .body = body}));
  }
  std::string status_of(std::string_view chat, std::string_view id) {
    auto found = MUST(store::chat_message_in(*db_, chat, id));
    return found ? found->status : "none";
  }
  size_t journalled() { return MUST(store::accepted_sends(*db_)).size(); }

  WorkerHarness harness_;
  std::optional<store::EncryptedDb> db_;  // the test's own connection
  std::shared_ptr<WorkerServices> services_ = std::make_shared<WorkerServices>();
  std::shared_ptr<ScriptedAttachments> attachments_ = std::make_shared<ScriptedAttachments>();
  std::optional<MessagingWorker> worker_;
};

AcceptedSend text_send(std::string id) {
  return {.contact_id = "bob",
          .contact_mailbox = "mb-bob",
          .sender_id = "me",
          .chat_id = "chat-bob",
          .message_id = std::move(id),
          .text = "hello"};
}

TEST_F(MessagingArms, ATextSendSettlesItsJournalEntryByWhatHappened) {
  // This profile has no identity of its own, so every attempt fails before any relay request.
  struct Case {
    std::string name;
    bool journalled;
    std::string status_before;
    bool journal_left;
    std::string status_after;
    bool send_failed;
  };
  const Case cases[] = {
      {"journal entry gone", false, "Sending", false, "Sending", false},
      {"already accepted", true, "AcceptedByRelay", false, "AcceptedByRelay", false},
      {"already degraded", true, "Degraded", false, "Degraded", false},
      {"already fetched", true, "Fetched", false, "Fetched", false},
      {"already acked", true, "Acked", false, "Acked", false},
      {"attempt fails", true, "Sending", true, "Failed", true},
      {"earlier failure tried again", true, "Failed", true, "Failed", true},
      {"no row yet", true, "", true, "none", true},
  };
  start();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "m" + std::to_string(++n);
    if (c.journalled) journal(text_send(id));
    if (!c.status_before.empty()) row("chat-bob", id, c.status_before);
    auto reported = run({});
    reported = run([&] {
      std::vector<Job> jobs;
      jobs.push_back(Job{jobs::SendMsg{target(), text_send(id), false}});
      return jobs;
    }());
    EXPECT_EQ(journalled(), c.journal_left ? 1u : 0u);
    EXPECT_EQ(status_of("chat-bob", id), c.status_after);
    if (c.send_failed) {
      ASSERT_EQ(reported.size(), 1u);
      const auto* failed = std::get_if<events::SendFailed>(&reported[0].kind);
      ASSERT_TRUE(failed);
      EXPECT_EQ(failed->chat_id, "chat-bob");
      EXPECT_EQ(failed->message_id, id);
      EXPECT_FALSE(failed->detail.empty());
      MUST(store::finish_accepted_send(*db_, id, "bob"));
    } else {
      EXPECT_TRUE(reported.empty());
    }
  }
}

TEST_F(MessagingArms, AnUnreadableJournalIsReportedAndNothingIsSent) {
  MUST(store::accept_send(*db_, "m1", "bob", base::to_bytes("not sealed")));
  row("chat-bob", "m1", "Sending");
  start();
  std::vector<Job> jobs;
  jobs.push_back(Job{jobs::SendMsg{target(), text_send("m1"), false}});
  auto reported = run(std::move(jobs));
  EXPECT_EQ(reported,
            (std::vector<UiEvent>{UiEvent{events::SyncFailed{"chat-bob", "send-store-decrypt"}}}));
  EXPECT_EQ(status_of("chat-bob", "m1"), "Sending");
  EXPECT_EQ(journalled(), 1u);
}

TEST_F(MessagingArms, AFileSendReportsItsStatusOrMarksItsRowFailed) {
  const auto too_large = MessagingError::attachment_too_large(200, 100);
  struct Case {
    messaging::Result<uint64_t> outcome;
    UiEvent event;
    std::string status_after;
  };
  const Case cases[] = {
      {uint64_t(ChatStatus::AcceptedByRelay),
       UiEvent{events::SendStatus{"chat-bob", "f", ChatStatus::AcceptedByRelay}}, "Sending"},
      {base::fail(too_large),
       UiEvent{events::SendFailed{too_large.ui_failure(), "chat-bob", "f",
                                  messaging::debug(too_large)}},
       "Failed"},
  };
  start();
  for (const Case& c : cases) {
    attachments_->answer("send_to_contact", c.outcome);
    row("chat-bob", "f", "Sending");
    fs::path copy = staged(harness_.dir_.path() / "picked", "doc.txt");
    std::vector<Job> jobs;
    jobs.push_back(Job{jobs::SendFile{target(), "bob", "mb-bob", "me", "chat-bob", "f",
                                      OutgoingFile(copy)}});
    EXPECT_EQ(run(std::move(jobs)), std::vector<UiEvent>{c.event});
    EXPECT_EQ(status_of("chat-bob", "f"), c.status_after);  // the service writes a success
    EXPECT_FALSE(fs::exists(copy));
    MUST(store::delete_chat_message(*db_, "f"));
  }
  EXPECT_EQ(attachments_->calls(), (std::vector<std::string>{"send_to_contact bob doc.txt",
                                                             "send_to_contact bob doc.txt"}));
}

TEST_F(MessagingArms, TrustJobsChangeTheContactAndReportNothing) {
  MUST(store::put_crypto_contact(*db_, "asking", std::nullopt, {}, store::kTrustPendingInbound));
  MUST(store::put_crypto_contact(*db_, "declined", std::nullopt, {}, store::kTrustPendingInbound));
  MUST(store::put_crypto_contact(*db_, "changed", std::nullopt, {}, store::kTrustIdentityChanged));
  start();
  std::vector<Job> jobs;
  jobs.push_back(Job{jobs::AcceptContact{"asking"}});
  jobs.push_back(Job{jobs::DeclineContact{"declined"}});
  jobs.push_back(Job{jobs::AcceptContact{"nobody"}});
  EXPECT_TRUE(run(std::move(jobs)).empty());
  EXPECT_EQ(MUST(store::get_crypto_contact_trust(*db_, "asking")), store::kTrustUnverified);
  EXPECT_EQ(MUST(store::get_crypto_contact_trust(*db_, "declined")), std::nullopt);

  // No changed key is on hand: the reply says so, and no event is sent.
  Receiver<KeyAcceptanceReply> reply = worker_->accept_changed_key("changed");
  auto answer = reply.recv();
  ASSERT_TRUE(answer);
  ASSERT_TRUE(*answer);
  EXPECT_TRUE((*answer)->starts_with("новый ключ контакта не принят")) << **answer;
  // A poster that gave up: the reply is dropped and the worker goes on.
  { Receiver<KeyAcceptanceReply> gone = worker_->accept_changed_key("changed"); }
  EXPECT_TRUE(run({}).empty());
}

TEST_F(MessagingArms, AFailedPublicationSendsOneResultWithItsMailbox) {
  start();
  std::vector<Job> jobs;
  jobs.push_back(Job{jobs::Publish{target(), "mb-own"}});
  auto reported = run(std::move(jobs));
  ASSERT_EQ(reported.size(), 1u);
  const auto* result = std::get_if<events::PublishResult>(&reported[0].kind);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->tag, "mb-own");
  EXPECT_FALSE(result->ok);
  EXPECT_FALSE(result->detail.empty());
}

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
