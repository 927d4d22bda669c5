// Accepting, declining, blocking, safety numbers, verification and accepting a changed key,
// over a real profile database and a recording worker.
#include "app_lib/contacts/trust_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "app_lib/app_handle.h"
#include "app_lib/network_operation.h"
#include "contacts_fixture.h"
#include "messenger_app/face/testing/fake_session.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_store/chats.h"
#include "messenger_store/sessions.h"
#include "qr/testing/decode.h"

namespace app_lib {
namespace {

namespace store = messenger_store;

constexpr std::string_view kNumber = "12345 67890 54321 09876 11111 22222";

class TrustCommands : public testing::ContactsFixture {
 protected:
  void session(std::string_view id, std::string_view number) {
    const std::string session_id = std::string(id) + "-session";
    ASSERT_TRUE(
        store::put_crypto_session(store_of(db()),
                                  store::NewCryptoSession{.contact_id = id,
                                                          .device_id = "primary",
                                                          .session_id = session_id,
                                                          .session_blob = base::as_bytes("pickle"),
                                                          .trust_state = "Unverified",
                                                          .safety_number_hash = number})
            .has_value());
  }
  std::string trust(std::string_view id) {
    auto stored = MUST(store::get_crypto_contact_trust(store_of(db()), id));
    return stored.value_or("<none>");
  }
  int64_t verified_at(std::string_view id) {
    auto select = MUST(store_of(db()).connection().prepare(
        "SELECT verified_at FROM crypto_contacts WHERE contact_id = ?1"));
    MUST(select.bind_text(1, id));
    return MUST(select.step()) ? select.column_int64(0) : 0;
  }
  std::vector<std::string> worker_calls() {
    std::vector<std::string> seen;
    std::copy_if(services.calls.begin(), services.calls.end(), std::back_inserter(seen),
                 [](const std::string& call) {
                   return call.starts_with("accept-") || call.starts_with("decline-");
                 });
    return seen;
  }
  std::string on_worker(std::string_view what, std::string_view id) {
    return std::string(what) + " " + root().filename().string() + " " + std::string(id);
  }
};

TEST_F(TrustCommands, EachCommandNeedsWhatItUses) {
  EXPECT_EQ(accept_contact(*state, "a").error(), "locked");
  EXPECT_EQ(decline_contact(*state, "a").error(), "locked");
  EXPECT_EQ(block_contact(*state, "a", true).error(), "locked");
  EXPECT_EQ(safety_number(*state, "a").error(), "locked");
  EXPECT_EQ(mark_verified(*state, "a").error(), "locked");
  open(/*with_worker=*/false);
  contact("a", "PendingInbound");
  EXPECT_EQ(accept_contact(*state, "a").error(), "locked");   // the worker's work
  EXPECT_EQ(decline_contact(*state, "a").error(), "locked");  // needs both
  EXPECT_TRUE(block_contact(*state, "a", true).has_value());  // the store's work
  EXPECT_EQ(trust("a"), "Blocked");
}

TEST_F(TrustCommands, RequestsAreAnsweredOnTheWorker) {
  open(true);
  contact("pending", "PendingInbound");
  contact("accepted", "Unverified");
  EXPECT_TRUE(accept_contact(*state, "pending").has_value());
  EXPECT_TRUE(decline_contact(*state, "pending").has_value());
  for (const char* id : {"accepted", "unknown"})
    EXPECT_EQ(decline_contact(*state, id).error(), kNotPendingRequest) << id;
  EXPECT_EQ(worker_calls(), (std::vector<std::string>{on_worker("accept-contact", "pending"),
                                                      on_worker("decline-contact", "pending")}));
  EXPECT_EQ(trust("pending"), "PendingInbound");  // the worker, not the command, changes it
}

TEST_F(TrustCommands, SafetyNumberShowsVerificationAcrossABlock) {
  open();
  contact("bob", "Unverified");
  EXPECT_EQ(safety_number(*state, "bob").error(), kNoSessionYet);
  session("bob", kNumber);
  auto shown = safety_number(*state, "bob");
  ASSERT_TRUE(shown.has_value()) << shown.error();
  EXPECT_EQ(shown->number, kNumber);
  EXPECT_FALSE(shown->verified);
  EXPECT_EQ(qr::testing::decoded_svg(shown->qr_svg), kNumber);

  ASSERT_TRUE(block_contact(*state, "bob", true).has_value());
  EXPECT_FALSE(MUST(safety_number(*state, "bob")).verified);  // blocked, never verified
  ASSERT_TRUE(block_contact(*state, "bob", false).has_value());
  EXPECT_EQ(trust("bob"), "Unverified");
  ASSERT_TRUE(mark_verified(*state, "bob").has_value());
  EXPECT_TRUE(MUST(safety_number(*state, "bob")).verified);
  ASSERT_TRUE(block_contact(*state, "bob", true).has_value());
  EXPECT_TRUE(MUST(safety_number(*state, "bob")).verified);  // blocked after being verified
  ASSERT_TRUE(block_contact(*state, "bob", false).has_value());
  EXPECT_EQ(trust("bob"), "Verified");
  // A session of another contact's id gives nothing to a contact without one.
  EXPECT_EQ(safety_number(*state, "carol").error(), kNoSessionYet);
}

// A block the core cannot write, or a remembered trust it cannot read, is the page's answer:
// never a success, and never a safety number shown as unverified when it may have been.
TEST_F(TrustCommands, TheCoresRefusalIsTheAnswer) {
  open();
  contact("bob", "Blocked");
  session("bob", kNumber);
  messenger_app::face::testing::FakeSession core;
  services.face_session = &core;
  core.fake_contacts.refusals = {{"set_contact_blocked", ""}, {"safety_number", "Store"}};
  for (bool block : {true, false})
    EXPECT_EQ(block_contact(*state, "bob", block).error(), "Store") << block;
  EXPECT_EQ(safety_number(*state, "bob").error(), "Store");
  EXPECT_EQ(core.fake_contacts.calls,
            (std::vector<std::string>{"set_contact_blocked", "set_contact_blocked",
                                      "safety_number"}));
  services.face_session = nullptr;
  EXPECT_EQ(trust("bob"), "Blocked");

  // The core's own: a blocked contact whose remembered trust cannot be read has no answer.
  ASSERT_TRUE(store_of(db()).connection().execute("DROP TABLE security_state").has_value());
  EXPECT_EQ(safety_number(*state, "bob").error(), "Store");
}

TEST_F(TrustCommands, OnlyAcceptedContactsWithASafetyNumberAreVerified) {
  open();
  struct Case {
    const char* id;
    const char* trust;  // nullptr: no contact row
    std::string_view number;
    bool allowed;
  };
  const Case cases[] = {
      {"unverified", "Unverified", kNumber, true},    {"verified", "Verified", kNumber, true},
      {"pending", "PendingInbound", kNumber, false},  {"blocked", "Blocked", kNumber, false},
      {"changed", "IdentityChanged", kNumber, false}, {"unknown", nullptr, kNumber, false},
      {"no-number", "Unverified", "", false},
  };
  for (const auto& c : cases) {
    if (c.trust) contact(c.id, c.trust);
    session(c.id, c.number);
    ASSERT_TRUE(store::put_chat_thread(store_of(db()), c.id, c.id, c.trust ? c.trust : "Unverified")
                    .has_value());
  }
  for (const auto& c : cases) {
    const std::string before = trust(c.id);
    auto marked = mark_verified(*state, c.id);
    if (!c.allowed) {
      EXPECT_EQ(marked.error(), kVerifyNotAllowed) << c.id;
      EXPECT_EQ(trust(c.id), before) << c.id;
      continue;
    }
    ASSERT_TRUE(marked.has_value()) << c.id << ": " << marked.error();
    EXPECT_EQ(trust(c.id), "Verified") << c.id;
    auto threads = MUST(store::list_chat_threads(store_of(db())));
    auto thread = std::find_if(threads.begin(), threads.end(),
                               [&](const auto& row) { return row.chat_id == c.id; });
    ASSERT_NE(thread, threads.end()) << c.id;
    EXPECT_EQ(thread->trust_state, "Verified") << c.id;
    EXPECT_GT(verified_at(c.id), 0) << c.id;
  }
}

class KeyAcceptance : public TrustCommands {
 protected:
  using Reply = messenger_app::face::testing::RecordingSession::TrustAnswer;

  KeyAcceptance() { app.manage(state); }
  ~KeyAcceptance() override {
    if (answerer.joinable()) answerer.join();
  }
  base::Result<void, std::string> accept(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    return accept_changed_key_within(app, "bob", wait);
  }
  // The worker answers (or drops the reply) from a thread of its own while the command waits.
  template <class F>
  void answer_later(F answer) {
    services.workers.key_acceptance = [this, answer](Reply reply) {
      answerer = std::jthread([answer, reply = std::move(reply)]() mutable { answer(reply); });
    };
  }
  size_t posted() {
    return size_t(std::count(services.calls.begin(), services.calls.end(),
                             on_worker("accept-changed-key", "bob")));
  }

  AppHandle app = AppHandle::headless();
  std::jthread answerer;
  std::optional<Reply> unanswered;
};

TEST_F(KeyAcceptance, TheWorkersReplyIsTheAnswer) {
  EXPECT_EQ(accept().error(), "locked");
  open(true);
  EXPECT_TRUE(accept().has_value());  // the recording worker accepts by default
  const std::string no_key = std::string(kKeyNotAccepted) + "нового ключа на руках нет";
  services.workers.key_acceptance = [&](Reply reply) { reply.send(no_key); };
  EXPECT_EQ(accept().error(), no_key);
  // A worker that stops while the command waits drops its end of the channel.
  answer_later([](Reply& reply) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Reply dropped = std::move(reply);
  });
  EXPECT_EQ(accept().error(), "locked");
  services.workers.key_acceptance = [this](Reply reply) { unanswered = std::move(reply); };
  EXPECT_EQ(accept(std::chrono::milliseconds(1000)).error(),
            std::string(kKeyNotAccepted) + "приложение не ответило за 1 с, письмо не отправлялось");
  EXPECT_EQ(posted(), 4u);
}

TEST_F(KeyAcceptance, TheWaitKeepsTheLeaseAndLeavesTheLock) {
  open(true);
  // While a settings change is applied nothing is posted.
  {
    auto change = state->lock()->network_activity->admit_change({}).apply_now;
    ASSERT_TRUE(change);
    EXPECT_EQ(accept().error(), kNetworkChangeInProgress);
    EXPECT_EQ(posted(), 0u);
  }
  // The worker takes the AppState lock while the command waits (it would wait out the command
  // otherwise) and finds the network busy: a settings change asked for now is queued.
  answer_later([this](Reply& reply) {
    bool applied_at_once;
    {
      auto backend = state->lock();
      applied_at_once = backend->network_activity->admit_change({}).apply_now.has_value();
    }
    reply.send(applied_at_once ? std::optional<std::string>("the lease was let go") : std::nullopt);
  });
  EXPECT_TRUE(accept(std::chrono::seconds(2)).has_value());
  answerer.join();
  // The lease is gone once the command answered: the queued change can be applied.
  auto queued = state->lock()->network_activity->take_queued_when_idle(std::chrono::seconds(1));
  EXPECT_TRUE(queued.has_value());
}

}  // namespace
}  // namespace app_lib
