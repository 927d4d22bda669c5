// MLS group texts on the send record, through a real worker on a real profile against a
// scripted MLS service: sealed once, the same payload sent again to the members still to take
// it after a refusal and after a restart, the row reading what happened; a changed group or a
// text that cannot be sealed ends "Failed" with its reason.
#include <gtest/gtest.h>

#include <algorithm>

#include "json/codec.h"
#include "messenger_app/messaging/history.h"
#include "messenger_app/messaging/send_failure.h"
#include "messenger_app/worker/accepted_send.h"
#include "messenger_app/worker/job_arms.h"
#include "messenger_app/worker/send_record.h"
#include "messenger_store/accepted_sends.h"
#include "messenger_store/chats.h"
#include "messenger_store/kv.h"
#include "scripted_services.h"
#include "worker_harness.h"

namespace messenger_app::runtime {
namespace {

namespace store = messenger_store;
using messaging::ChatStatus;
using testing::ScriptedMls;
using testing::WorkerHarness;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

constexpr std::string_view kChat = "mls:g1";

class MlsSends : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  void start() {
    ArmSettings settings;
    settings.jitter = {.random = [] { return std::optional<uint64_t>(0); },
                       .sleep = [](std::chrono::milliseconds) {}};
    // Later attempts wait for the test's resumption, so that each meets the service it set.
    settings.send_retry = {.first = 60s, .longest = 60s};
    auto spawned = h.spawn(WorkerHooks{
        .arms = job_arms(std::make_shared<const WorkerServices>(WorkerServices{.mls = mls}),
                         std::move(settings))});
    ASSERT_TRUE(spawned);
    worker.emplace(std::move(*spawned));
  }
  void restart() {
    worker.reset();
    start();
  }

  // The next send event of `id` (none within 5 s: nothing).
  std::optional<UiEvent> next_of(std::string_view id) {
    return h.wait_event(*worker, [&](const UiEvent& event) {
      if (const auto* status = std::get_if<events::SendStatus>(&event.kind))
        return status->message_id == id;
      const auto* failed = std::get_if<events::SendFailed>(&event.kind);
      return failed && failed->message_id == id;
    });
  }
  std::optional<ChatStatus> status_event(std::string_view id) {
    auto event = next_of(id);
    if (!event || !std::holds_alternative<events::SendStatus>(event->kind)) return std::nullopt;
    return std::get<events::SendStatus>(event->kind).status;
  }
  // The row's status and reason, and the members its journal entry still holds (nothing
  // without an entry).
  struct Shown {
    std::string status, reason;
    std::optional<Strings> waiting_for;
  };
  Shown shown(std::string_view id) {
    auto db = h.open_own();
    Shown out;
    auto row = MUST(store::chat_message_in(db, kChat, id));
    out.status = row ? row->status : "(none)";
    if (auto reason = MUST(store::read_blob(db, messaging::send_failure_key(id))))
      out.reason = base::as_text(*reason);
    for (const auto& entry : MUST(store::accepted_sends_of(db, id))) {
      auto opened = MUST(messaging::decrypt_history(h.history_key_, entry.record));
      out.waiting_for = MUST(wire_json::from_json<AcceptedSend>(opened.view())).mls_recipients;
    }
    return out;
  }
  size_t seals() const {
    return size_t(std::ranges::count_if(
        mls->calls, [](const std::string& call) { return call.starts_with("seal "); }));
  }

  WorkerHarness h;
  std::shared_ptr<ScriptedMls> mls = std::make_shared<ScriptedMls>();
  std::optional<MessagingWorker> worker;
};

TEST_F(MlsSends, AMessageNoRelayTookWaitsAndGoesAgainAsTheSamePayload) {
  mls->broadcast_outcome = ChatStatus::Failed;
  ASSERT_EQ(worker->mls_send(testing::target(), "g1", "m1", "hello group"), std::nullopt);
  EXPECT_EQ(status_event("m1"), ChatStatus::WaitingForNetwork);
  EXPECT_EQ(shown("m1").status, "WaitingForNetwork");
  EXPECT_EQ(shown("m1").waiting_for, (Strings{"mbx-bob", "mbx-carol"}));

  // Bob's relay takes it, Carol's not yet: the row says it left, Carol stays journalled.
  mls->broadcast_outcome = ChatStatus::Degraded;
  mls->taken_by = Strings{"mbx-bob"};
  worker->resume_pending_sends(testing::target());
  EXPECT_EQ(status_event("m1"), ChatStatus::Degraded);
  EXPECT_EQ(shown("m1").waiting_for, Strings{"mbx-carol"});

  // The program ends and starts again; the resumed send goes to Carol alone.
  restart();
  mls->taken_by.reset();
  worker->resume_pending_sends(testing::target());
  EXPECT_EQ(status_event("m1"), ChatStatus::Degraded);
  const Shown sent = shown("m1");
  EXPECT_EQ(sent.status, "Degraded");
  EXPECT_FALSE(sent.waiting_for) << "journalled after every member took it";
  EXPECT_EQ(seals(), 1u) << "sealed once, never at a new generation";
  ASSERT_GE(mls->broadcast_payloads.size(), 3u);
  for (const base::Bytes& payload : mls->broadcast_payloads)
    EXPECT_EQ(payload, mls->broadcast_payloads.front());
  EXPECT_EQ(mls->calls.back(), "broadcast http://127.0.0.1:9 1 m1");
}

TEST_F(MlsSends, EveryMemberTakingItAtOnceLeavesNoEntry) {
  ASSERT_EQ(worker->mls_send(testing::target(), "g1", "m1", "hi"), std::nullopt);
  EXPECT_EQ(status_event("m1"), ChatStatus::AcceptedByRelay);
  EXPECT_EQ(shown("m1").status, "AcceptedByRelay");
  EXPECT_FALSE(shown("m1").waiting_for);
}

// What ends a message for good: its group moved to another epoch while it waited (a commit),
// the group gone, or a text that cannot be sealed. Each row reads "Failed" with its reason and
// nothing goes again.
TEST_F(MlsSends, AChangedGroupOrATextThatCannotBeSealedEndsFailedWithItsReason) {
  struct Case {
    std::string name;
    std::function<void()> before_next;   // between the refused attempt and the next
    std::optional<std::string> refusal;  // of the seal
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"epoch moved", [&] { mls->group_epoch = 2; }, std::nullopt, "group-changed"},
      {"group gone", [&] { mls->group_epoch.reset(); }, std::nullopt, "group-changed"},
      {"cannot be sealed", nullptr, "group not found", "internal"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "m" + std::to_string(++n);
    mls->group_epoch = 1;
    mls->refusal = c.refusal;
    mls->broadcast_outcome = ChatStatus::Failed;
    const size_t broadcasts_before = mls->broadcast_payloads.size();
    ASSERT_EQ(worker->mls_send(testing::target(), "g1", id, "text"), std::nullopt);
    if (c.before_next) {
      EXPECT_EQ(status_event(id), ChatStatus::WaitingForNetwork);
      c.before_next();
      worker->resume_pending_sends(testing::target());
    }
    auto failed = next_of(id);
    ASSERT_TRUE(failed && std::holds_alternative<events::SendFailed>(failed->kind));
    const Shown ended = shown(id);
    EXPECT_EQ(ended.status, "Failed");
    EXPECT_EQ(ended.reason, c.reason);
    EXPECT_FALSE(ended.waiting_for);
    EXPECT_EQ(mls->broadcast_payloads.size(), broadcasts_before + (c.before_next ? 1 : 0));
  }
  mls->refusal.reset();
}

}  // namespace
}  // namespace messenger_app::runtime
