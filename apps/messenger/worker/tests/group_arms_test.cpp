// The group, channel and call arms against scripted services: which event each outcome gives,
// which jobs pause before they send, and that a staged file goes with its job.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>

#include "arm_fakes.h"
#include "json/codec.h"
#include "messenger_app/media/outgoing_staging.h"
#include "messenger_app/messaging/attachment_rows.h"
#include "messenger_app/messaging/history.h"
#include "messenger_app/messaging/waiting_letters.h"
#include "messenger_app/worker/failure_texts.h"
#include "messenger_app/worker/job_arms.h"
#include "messenger_app/worker/kept_file.h"
#include "messenger_app/worker/send_record.h"
#include "messenger_app/worker/ui_event.h"
#include "messenger_store/accepted_sends.h"
#include "messenger_store/chats.h"
#include "picked_content/picked_content.h"
#include "staged_file.h"
#include "worker_harness.h"

namespace {

using namespace messenger_app::runtime;
using namespace messenger_app::runtime::testing;
namespace messaging = messenger_app::messaging;
namespace fs = std::filesystem;

// A staged copy of a small file, as a file send would hand it over.
class GroupArms : public ::testing::Test {
 protected:
  void SetUp() override {
    services_->groups = groups_;
    services_->channels = channels_;
    auto spawned = harness_.spawn(WorkerHooks{.arms = job_arms(services_, quick_retries())});
    ASSERT_TRUE(spawned);
    worker_.emplace(std::move(*spawned));
  }

  // Pauses counted, retries within a fraction of a second.
  ArmSettings quick_retries() {
    ArmSettings settings;
    settings.jitter = {.random = [this]() -> std::optional<uint64_t> {
                         ++pauses_;
                         return 0;
                       },
                       .sleep = [](std::chrono::milliseconds) {}};
    settings.send_retry = {.first = std::chrono::milliseconds(20),
                           .longest = std::chrono::milliseconds(40)};
    return settings;
  }

  // The send of a group text of "g1", journalled as the worker's handle journals it. Given the
  // status its first attempt left its row in, the later attempt that sends its kept copies.
  Job group_text(std::string_view id, std::string_view text,
                 std::optional<std::string_view> attempted = std::nullopt) {
    namespace store = messenger_store;
    auto db = harness_.open_own();
    AcceptedSend record{.contact_id = "group:g1",
                        .sender_id = "mb",
                        .chat_id = "group:g1",
                        .message_id = std::string(id),
                        .text = std::string(text),
                        .group_id = "g1",
                        .begun = attempted.has_value()};
    EXPECT_TRUE(send_record::record_send(db, harness_.history_key_, record));
    if (!attempted)
      return Job{jobs::GroupSend{target(), "g1", "mb", std::string(id), std::string(text)}};
    // A row that a copy left keeps its entry while copies are kept.
    MUST(store::update_chat_message_status(db, id, *attempted));
    if (MUST(store::accepted_sends_of(db, id)).empty())
      MUST(store::accept_send(
          db, id, record.contact_id,
          messaging::encrypt_history(harness_.history_key_,
                                     base::as_bytes(wire_json::to_json(record)))));
    return Job{jobs::SendMsg{.target = target(), .message = std::move(record)}};
  }

  // The send of the picked file to "g1", journalled as the worker's handle journals it (the
  // handle also keeps the file sealed, which a test that sends it again uses the handle for).
  Job group_file(std::string_view id, const fs::path& picked) {
    auto db = harness_.open_own();
    const auto described = ::picked_content::describe(picked.string());
    AcceptedSend record{.contact_id = "group:g1",
                        .sender_id = "mb",
                        .chat_id = "group:g1",
                        .message_id = std::string(id),
                        .file = described.name,
                        .group_id = "g1"};
    EXPECT_TRUE(
        send_record::record_send(db, harness_.history_key_, record,
                                 messaging::attachment_row_body(described.name, described.size)));
    return Job{jobs::GroupSendFile{target(), std::move(record), OutgoingFile(picked)}};
  }

  // Posts the job and answers the first event after it (none within 5 s: nothing).
  std::optional<UiEvent> run(Job job) {
    EXPECT_TRUE(worker_->wipe_handle().jobs.send(std::move(job)));
    return harness_.wait_event(*worker_, [](const UiEvent&) { return true; });
  }

  WorkerHarness harness_;
  std::shared_ptr<WorkerServices> services_ = std::make_shared<WorkerServices>();
  std::shared_ptr<ScriptedGroups> groups_ = std::make_shared<ScriptedGroups>();
  std::shared_ptr<ScriptedChannels> channels_ = std::make_shared<ScriptedChannels>();
  std::atomic<int> pauses_{0};
  std::optional<MessagingWorker> worker_;
};

TEST_F(GroupArms, EachOutcomeGivesItsEvent) {
  const auto too_long = MessagingError::text_too_long(5000, 4096);
  const auto store = MessagingError(MessagingError::Kind::Store);
  fs::path picked_dir = harness_.dir_.path() / "picked";
  fs::create_directories(picked_dir);

  struct Case {
    std::string name;
    std::function<Job()> job;
    ScriptedCalls* service;
    std::string method;
    messaging::Result<uint64_t> outcome;
    UiEvent event;
    bool pauses;
  };
  const uint64_t accepted = uint64_t(ChatStatus::AcceptedByRelay);
  std::vector<Case> cases = {
      {"group text sent", [&] { return group_text("m1", "hi"); }, groups_.get(), "send", accepted,
       UiEvent{events::SendStatus{"group:g1", "m1", ChatStatus::AcceptedByRelay}}, true},
      {"group text refused", [&] { return group_text("m2", "long"); }, groups_.get(), "send",
       base::fail(too_long),
       UiEvent{
           events::SendFailed{too_long.ui_failure(), "group:g1", "m2", messaging::debug(too_long)}},
       true},
      {"group file sent", [&] { return group_file("f1", staged(picked_dir, "a.txt")); },
       groups_.get(), "send", uint64_t(ChatStatus::Degraded),
       UiEvent{events::SendStatus{"group:g1", "f1", ChatStatus::Degraded}}, true},
      {"group sync",
       [] {
         return Job{jobs::GroupSync{target(), "mb", base::SecretBytes()}};
       },
       groups_.get(), "sync", uint64_t(3), UiEvent{events::SyncCount{"groups", 3}}, false},
      {"group sync failed",
       [] {
         return Job{jobs::GroupSync{target(), "mb", base::SecretBytes()}};
       },
       groups_.get(), "sync", base::fail(store),
       UiEvent{events::SyncFailed{"groups", messaging::debug(store)}}, false},
      {"distribution",
       [] {
         return Job{jobs::GroupDistribute{target(), "g1", "mb"}};
       },
       groups_.get(), "distribute", uint64_t(2), UiEvent{events::SyncCount{"group:g1", 2}}, false},
      {"rekey failed",
       [] {
         return Job{jobs::GroupRekey{target(), "g1", "mb"}};
       },
       groups_.get(), "rekey", base::fail(store),
       UiEvent{events::SyncFailed{"group:g1", messaging::debug(store)}}, false},
      {"channel registered",
       [] {
         return Job{jobs::ChannelRegister{target(), "c1"}};
       },
       channels_.get(), "register", uint64_t(0), UiEvent{events::SyncCount{"channel:c1", 0}},
       false},
      {"channel register failed",
       [] {
         return Job{jobs::ChannelRegister{target(), "c1"}};
       },
       channels_.get(), "register", base::fail(store),
       UiEvent{events::SyncFailed{"channel:c1", messaging::debug(store)}}, false},
      {"channel post",
       [] {
         return Job{jobs::ChannelPost{target(), "c1", "p1", "news"}};
       },
       channels_.get(), "post", accepted,
       UiEvent{events::SendStatus{"channel:c1", "p1", ChatStatus::AcceptedByRelay}}, false},
      {"channel file post refused",
       [&] {
         return Job{jobs::ChannelPostFile{target(), "c1", "p2",
                                          OutgoingFile(staged(picked_dir, "b.txt"))}};
       },
       channels_.get(), "post_file", base::fail(too_long),
       UiEvent{events::SendFailed{too_long.ui_failure(), "channel:c1", "p2",
                                  messaging::debug(too_long)}},
       false},
      {"channel sync",
       [] {
         return Job{jobs::ChannelSync{target(), "c1"}};
       },
       channels_.get(), "sync", uint64_t(4), UiEvent{events::SyncCount{"channel:c1", 4}}, false},
  };
  groups_->answer("upload", uint64_t(0));
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.service->answer(c.method, c.outcome);
    const int pauses_before = pauses_;
    auto event = run(c.job());
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, c.event);
    EXPECT_EQ(pauses_ - pauses_before, c.pauses ? 1 : 0);
    EXPECT_EQ(worker_->try_recv(), std::nullopt);  // exactly one event
  }
  EXPECT_EQ(groups_->calls(),
            (std::vector<std::string>{"send g1 mb m1 hi", "send g1 mb m2 long", "upload mb a.txt",
                                      "send g1 mb f1 file a.txt", "sync mb ", "sync mb ",
                                      "distribute g1 mb", "rekey g1 mb"}));
  EXPECT_EQ(channels_->calls(),
            (std::vector<std::string>{"register c1", "register c1", "post c1 news",
                                      "post_file c1 b.txt", "sync c1"}));
  // The staged copies went with their jobs, sent or refused.
  EXPECT_FALSE(fs::exists(MUST(messenger_app::media::outgoing_voice_dir()) / "a.txt"));
  EXPECT_FALSE(fs::exists(MUST(messenger_app::media::outgoing_voice_dir()) / "b.txt"));
  // Channel register has no data scope, so nothing can cancel it; the group jobs can be.
  EXPECT_FALSE(channels_->saw_stop_token_armed("register"));
  EXPECT_TRUE(groups_->saw_stop_token_armed("send"));
}

TEST_F(GroupArms, AGroupSyncNamesTheGroupsWhoseUpkeepFailed) {
  const auto store = MessagingError(MessagingError::Kind::Store);
  struct Case {
    std::string name;
    std::vector<std::string> upkeep_failures;
    messaging::Result<uint64_t> outcome;
    UiEvent event;
  };
  const std::vector<Case> cases = {
      {"one group",
       {"g-a: Store"},
       uint64_t(2),
       UiEvent{events::SyncCount{"groups", 2, "обслуживание групп не удалось: g-a: Store"}}},
      {"two groups and nothing read",
       {"g-a: Store", "g-b: Crypto"},
       uint64_t(0),
       UiEvent{events::SyncCount{"groups", 0,
                                 "обслуживание групп не удалось: g-a: Store; g-b: Crypto"}}},
      {"a failed sync tells its error alone",
       {"g-a: Store"},
       base::fail(store),
       UiEvent{events::SyncFailed{"groups", messaging::debug(store)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    groups_->upkeep_failures = c.upkeep_failures;
    groups_->answer("sync", c.outcome);
    auto event = run(Job{jobs::GroupSync{target(), "mb", base::SecretBytes()}});
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, c.event);
  }
}

// The rows a group sync wrote go out before its count, one event per chat in the order the
// chats first came, each row once.
TEST_F(GroupArms, AGroupSyncReportsTheRowsItWroteChatByChat) {
  groups_->rows = {{"group:g1", "e1"}, {"alice", "e2"}, {"group:g1", "e3"}, {"group:g1", "e1"}};
  groups_->answer("sync", uint64_t(2));
  EXPECT_EQ(run(Job{jobs::GroupSync{target(), "mb", base::SecretBytes()}}),
            (UiEvent{events::RowsArrived{"group:g1", {"e1", "e3"}}}));
  const auto next = [&] {
    return harness_.wait_event(*worker_, [](const UiEvent&) { return true; });
  };
  EXPECT_EQ(next(), (UiEvent{events::RowsArrived{"alice", {"e2"}}}));
  EXPECT_EQ(next(), (UiEvent{events::SyncCount{"groups", 2}}));
}

TEST_F(GroupArms, AFailedGroupSendLeavesAFailedRowThePersonSees) {
  namespace store = messenger_store;
  const auto no_route =
      MessagingError::relay(messenger_relay_client::RelayClientError::Kind::ProxyRequired);
  auto db = harness_.open_own();
  auto body_of = [&](std::string_view message_id) -> std::pair<std::string, std::string> {
    auto row = MUST(store::chat_message_in(db, "group:g1", message_id));
    if (!row) return {"no row", ""};
    auto plain = MUST(messaging::decrypt_history(harness_.history_key_, row->encrypted_body_blob));
    return {row->status, std::string(base::as_text(plain.view()))};
  };
  groups_->answer("send", base::fail(no_route));
  groups_->answer("upload", base::fail(no_route));

  // A text's row, journalled with it, ends "Failed"; so does a file's whose upload was refused,
  // under the file's name.
  auto event = run(group_text("t1", "hello all"));
  ASSERT_TRUE(event && std::holds_alternative<events::SendFailed>(event->kind));
  EXPECT_EQ(body_of("t1"), (std::pair<std::string, std::string>{"Failed", "hello all"}));

  const fs::path file = staged(harness_.dir_.path() / "picked", "report.txt");
  const base::Bytes placeholder = messaging::attachment_row_body("report.txt", fs::file_size(file));
  event = run(group_file("f1", file));
  ASSERT_TRUE(event && std::holds_alternative<events::SendFailed>(event->kind));
  EXPECT_EQ(std::get<events::SendFailed>(event->kind).failure.code, no_route.ui_failure().code);
  EXPECT_EQ(body_of("f1"), (std::pair<std::string, std::string>{
                               "Failed", std::string(base::as_text(placeholder))}));

  // A later attempt at a row still waiting turns it "Failed"; one a copy of which went before
  // stays as it was. Neither is journalled any more.
  groups_->answer("resend", base::fail(no_route));
  for (auto [id, status] : {std::pair{"t2", store::kStatusWaitingForNetwork},
                            std::pair{"t3", store::kStatusDegraded}}) {
    ASSERT_TRUE(run(group_text(id, "x", status)));
    EXPECT_TRUE(MUST(store::accepted_sends_of(db, id)).empty()) << id;
  }
  EXPECT_EQ(body_of("t2").first, store::kStatusFailed);
  EXPECT_EQ(body_of("t3").first, store::kStatusDegraded);
  // Each failed row keeps why, for when the failure card is gone.
  const std::string no_route_code(failure_code_text(no_route.ui_failure().code));
  const std::vector<std::string> ids = {"t1", "f1", "t2", "t3"};
  EXPECT_EQ(messaging::outgoing_reasons(db, ids),
            (std::map<std::string, std::string>{
                {"t1", no_route_code}, {"f1", no_route_code}, {"t2", no_route_code}}));
}

// A group text whose copies no relay took waits for the network with its entry, goes again by
// itself on the one-to-one backoff, and leaves the journal once no copy stays kept.
TEST_F(GroupArms, AGroupTextWithCopiesKeptGoesAgainByItselfUntilNoneStay) {
  namespace store = messenger_store;
  groups_->kept = {2, 1, 0};
  groups_->answer("send", uint64_t(ChatStatus::WaitingForNetwork));
  groups_->answer("resend", uint64_t(1));
  auto db = harness_.open_own();
  EXPECT_EQ(run(group_text("t1", "hi")),
            (UiEvent{events::SendStatus{"group:g1", "t1", ChatStatus::WaitingForNetwork}}));
  const auto next = [&] {
    return harness_.wait_event(*worker_, [](const UiEvent&) { return true; });
  };
  EXPECT_EQ(next(), (UiEvent{events::SendStatus{"group:g1", "t1", ChatStatus::Degraded}}));
  EXPECT_EQ(next(), (UiEvent{events::SendStatus{"group:g1", "t1", ChatStatus::Degraded}}));
  // Nothing kept, nothing goes again: several of its waits pass.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(groups_->calls(),
            (std::vector<std::string>{"send g1 mb t1 hi", "resend g1 t1", "resend g1 t1"}));
  EXPECT_TRUE(MUST(store::accepted_sends_of(db, "t1")).empty());
  EXPECT_EQ(MUST(store::chat_message_in(db, "group:g1", "t1"))->status, store::kStatusDegraded);
}

// A group file whose upload no relay took waits for the network with its entry and its sealed
// copy, is uploaded again by itself on the one-to-one backoff, also from that copy after the
// worker was started again, and once a relay took it, its message goes once; then nothing of
// it stays.
TEST_F(GroupArms, AGroupFileNoRelayTookIsUploadedAgainByItselfThenSentOnce) {
  namespace store = messenger_store;
  const auto down = MessagingError::relay(messenger_relay_client::RelayClientError::no_answer());
  groups_->answer("upload", base::fail(down));
  groups_->answer("send", uint64_t(ChatStatus::AcceptedByRelay));
  const fs::path picked = staged(harness_.dir_.path() / "picked", "notes.ogg");
  ASSERT_EQ(worker_->group_send_file(target(), "g1", "mb", "f1", OutgoingFile(picked)),
            std::nullopt);
  const auto next = [&] {
    return harness_.wait_event(*worker_, [](const UiEvent&) { return true; });
  };
  const UiEvent waiting{events::SendStatus{"group:g1", "f1", ChatStatus::WaitingForNetwork}};
  EXPECT_EQ(next(), waiting);
  EXPECT_EQ(next(), waiting);  // uploaded again by itself
  {
    auto db = harness_.open_own();
    EXPECT_EQ(MUST(store::chat_message_in(db, "group:g1", "f1"))->status,
              store::kStatusWaitingForNetwork);
    EXPECT_EQ(MUST(store::accepted_sends_of(db, "f1")).size(), 1u);
  }
  // The program ends while the file waits; started again, it resumes the upload.
  worker_.reset();
  auto spawned = harness_.spawn(WorkerHooks{.arms = job_arms(services_, quick_retries())});
  ASSERT_TRUE(spawned);
  worker_.emplace(std::move(*spawned));
  groups_->answer("upload", uint64_t(0));
  worker_->resume_pending_sends(target());
  EXPECT_EQ(next(), (UiEvent{events::SendStatus{"group:g1", "f1", ChatStatus::AcceptedByRelay}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // several of its waits
  const std::vector<std::string> calls = groups_->calls();
  EXPECT_GE(std::ranges::count(calls, "upload mb notes.ogg"), 3);
  EXPECT_EQ(std::ranges::count(calls, "send g1 mb f1 file notes.ogg"), 1);
  auto db = harness_.open_own();
  EXPECT_TRUE(MUST(store::accepted_sends_of(db, "f1")).empty());
  EXPECT_EQ(MUST(store::chat_message_in(db, "group:g1", "f1"))->status,
            store::kStatusAcceptedByRelay);
  EXPECT_FALSE(kept_file::kept(harness_.dir_.path() / "attachments", "f1"));
}

// A group file deleted since the pick, or a pipe, fails as itself after the jitter: a "Failed"
// row under its name and a detail that says why, not a store failure of the read. The group
// service is never asked to read it, and a pipe is not waited on.
TEST_F(GroupArms, AGroupFileThatNoLongerOpensFailsItsRowAndSaysWhy) {
  const fs::path picked_dir = harness_.dir_.path() / "picked";
  fs::create_directories(picked_dir);
  ASSERT_EQ(::mkfifo((picked_dir / "pipe").c_str(), 0600), 0);
  auto db = harness_.open_own();
  for (const std::string name : {"gone.txt", "pipe"}) {
    SCOPED_TRACE(name);
    const int pauses_before = pauses_;
    auto event = run(group_file(name, picked_dir / name));
    const UiEvent failed{events::SendFailed{{.code = messaging::UiFailureCode::Internal},
                                            "group:g1",
                                            name,
                                            std::string(kOutgoingFileUnreadable)}};
    EXPECT_EQ(event, failed);
    EXPECT_EQ(pauses_ - pauses_before, 1);
    auto row = MUST(messenger_store::chat_message_in(db, "group:g1", name));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status, messenger_store::kStatusFailed);
    const std::vector<std::string> ids = {name};
    EXPECT_EQ(messaging::outgoing_reasons(db, ids),
              (std::map<std::string, std::string>{{name, "internal"}}));
    auto body = MUST(messaging::decrypt_history(harness_.history_key_, row->encrypted_body_blob));
    EXPECT_EQ(base::as_text(body.view()), base::as_text(messaging::attachment_row_body(name, 0)));
  }
  EXPECT_TRUE(groups_->calls().empty());
  EXPECT_TRUE(fs::exists(picked_dir / "pipe"));
}

TEST_F(GroupArms, AGroupSendCutShortByAWipeThatSparesItsRowEndsFailed) {
  groups_->hold("send");
  ASSERT_TRUE(worker_->wipe_handle().jobs.send(group_text("m1", "hi")));
  // The held send has begun.
  auto store = harness_.open_own();
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (MUST(messenger_store::list_chat_messages(store, "group:g1")).empty() &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));

  while (groups_->calls().empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));

  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(worker_->wipe_handle().wipe_data(WipeChoice{.groups = true}));
  auto failed = harness_.wait_event(*worker_, [](const UiEvent& e) {
    return std::holds_alternative<events::SyncFailed>(e.kind);
  });
  // The wipe's stop ended the held send; it did not give up on its own.
  EXPECT_LT(std::chrono::steady_clock::now() - started, kHeldCallLimit / 2);
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed,
            (UiEvent{events::SyncFailed{"group:g1", std::string(kSendInterruptedByWipe)}}));
  auto rows = MUST(messenger_store::list_chat_messages(store, "group:g1"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, messenger_store::kStatusFailed);
  EXPECT_TRUE(MUST(messenger_store::accepted_sends_of(store, "m1")).empty());
  EXPECT_TRUE(harness_.events_.empty());  // the cancelled send itself reported nothing
}

TEST_F(GroupArms, ACallSignalThatCannotBeSentIsReportedWithItsPrefix) {
  // No own identity in this profile: the signal cannot be sealed.
  auto event = run(Job{jobs::CallSend{target(), "bob", "chat-bob", "mb-bob", "mb", "offer"}});
  ASSERT_TRUE(event);
  const auto* failed = std::get_if<events::SyncFailed>(&event->kind);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->chat_id, "chat-bob");
  EXPECT_TRUE(failed->detail.starts_with("call signal: ")) << failed->detail;
  EXPECT_GT(failed->detail.size(), std::string_view("call signal: ").size());
}

}  // namespace
