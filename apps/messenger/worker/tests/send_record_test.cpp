// The send record on a real profile database: what a Retry, a Delete and the send job's claim
// of an attempt each leave of a message's row, journal entry and kept things (a letter waiting
// for the contact's key, its envelope in the contact's first set, its failure reason), from each
// state a message can be in. The sends over real relays are the end-to-end tests' (the model
// test of the send record among them).
#include "messenger_app/worker/send_record.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"
#include "messenger_app/groups/kept_copies.h"
#include "messenger_app/messaging/attachment_rows.h"
#include "messenger_app/messaging/first_set_retry.h"
#include "messenger_app/messaging/send_failure.h"
#include "messenger_app/messaging/waiting_letters.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_store/accepted_sends.h"
#include "messenger_store/chats.h"
#include "messenger_store/kv.h"

namespace messenger_app::runtime::send_record {
namespace {

namespace store = messenger_store;

constexpr std::string_view kChat = "bob";  // a one-to-one chat's id is its contact's

AcceptedSend route(std::string id) {
  return {.contact_id = "bob",
          .contact_mailbox = "mb-bob",
          .sender_id = "me",
          .chat_id = std::string(kChat),
          .message_id = std::move(id),
          .accepted_at = 1000};
}

// A profile database with the message's state written as the tests arrange it.
struct Profile {
  void row(std::string_view id, std::string_view status, std::string_view direction = "out",
           base::ByteView body = base::as_bytes(std::string_view("hello"))) {
    MUST(store::put_chat_message(db, {.message_id = id,
                                      .chat_id = kChat,
                                      .direction = direction,
                                      .status = status,
                                      .body = messaging::encrypt_history(key, body)}));
  }
  void journal(std::string_view id) {
    AcceptedSend send = route(std::string(id));
    send.text = "hello";
    MUST(store::accept_send(
        db, id, "bob", messaging::encrypt_history(key, base::as_bytes(wire_json::to_json(send)))));
  }
  // What the store holds of the message: "<status>[ journalled][ letter][ first-set][ reason]".
  std::string held(std::string_view id) {
    auto found = MUST(store::chat_message_in(db, kChat, id));
    std::string out = found ? found->status : "no row";
    if (!MUST(store::accepted_sends_of(db, id)).empty()) out += " journalled";
    for (const auto& letter : messaging::letter_wait_list(db, "bob"))
      if (letter.message_id == id) out += " letter";
    if (auto set = messaging::load_first_set_retry(db, "bob"))
      for (const auto& env : set->envs)
        if (env.id == id) out += " first-set";
    const std::vector<std::string> ids = {std::string(id)};
    if (auto reasons = messaging::outgoing_reasons(db, ids); reasons.contains(std::string(id)))
      out += " reason:" + reasons[std::string(id)];
    return out;
  }
  // The message parked for the key, its envelope in the first set beside the card's, and the
  // code it failed with.
  void keep_everything(std::string_view id) {
    MUST(messaging::letter_wait_push(db, "bob",
                                     {.relay_base = "r",
                                      .contact_mailbox = "mb-bob",
                                      .sender_id = "me",
                                      .chat_id = std::string(kChat),
                                      .message_id = std::string(id)}));
    const std::vector<messaging::FirstSetEnvelope> set = {{std::string(id), base::Bytes{1}},
                                                          {"card", base::Bytes{2}}};
    messaging::first_set_retry_arm(db, "bob", kChat, "mb-bob", id,
                                   messenger_app::testing::test_key(7), 1, set, 1000);
    MUST(messaging::record_send_failure(db, id, "relay-unreachable"));
  }

  messenger_app::testing::TempDir dir;
  store::EncryptedDb db = messenger_app::testing::scratch_db(dir);
  messaging::HistoryKey key = messenger_app::testing::test_key(2);
};

// A deletion's answer as text: its outcome, or the refusal.
std::string shown(const Outcome<Deletion>& answer) {
  if (!answer) return std::string(answer.error());
  switch (*answer) {
    case Deletion::NotStored:
      return "not stored";
    case Deletion::NeverSent:
      return "never sent";
    case Deletion::ThisDeviceOnly:
      return "this device only";
  }
  return "?";
}

TEST(SendRecord, DeleteForgetsWhatWouldSendAMessageNoRelayTook) {
  struct Case {
    std::string name;
    std::function<void(Profile&)> arrange;
    std::string answer;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"not sent, with everything kept for it",
       [](Profile& t) {
         t.row("m", "Failed");
         t.keep_everything("m");
       },
       "never sent", "no row"},
      {"waiting for the network",
       [](Profile& t) {
         t.row("m", "WaitingForNetwork");
         t.journal("m");
       },
       "never sent", "no row"},
      {"a letter waiting for the key",
       [](Profile& t) {
         t.row("m", "Sending");
         t.keep_everything("m");
       },
       "never sent", "no row"},
      // An attempt that went unanswered after its request may have reached a relay: the
      // message may still arrive, so only this device's copy goes (with all kept for it).
      {"waiting after an attempt that may have reached a relay",
       [](Profile& t) {
         t.row("m", "Sending");
         t.journal("m");
         ASSERT_TRUE(keep_waiting(t.db, route("m"), t.key, "relay-unreachable",
                                  /*may_have_reached=*/true));
       },
       "this device only", "no row"},
      {"not sent after an attempt that may have reached a relay",
       [](Profile& t) {
         t.row("m", "Sending");
         t.journal("m");
         ASSERT_TRUE(keep_waiting(t.db, route("m"), t.key, "relay-unreachable", true));
         fail(t.db, route("m"), "relay-unreachable");
       },
       "this device only", "no row"},
      {"waiting after attempts no relay got",
       [](Profile& t) {
         t.row("m", "Sending");
         t.journal("m");
         ASSERT_TRUE(keep_waiting(t.db, route("m"), t.key, "relay-unreachable"));
       },
       "never sent", "no row"},
      {"an attempt may be carrying it",
       [](Profile& t) {
         t.row("m", "Sending");
         t.journal("m");
       },
       std::string(kRefusedInFlight), "Sending journalled"},
      {"taken by a relay", [](Profile& t) { t.row("m", "Degraded"); }, "this device only",
       "no row"},
      {"delivered", [](Profile& t) { t.row("m", "Acked"); }, "this device only", "no row"},
      {"received", [](Profile& t) { t.row("m", "Fetched", "in"); }, "this device only", "no row"},
      {"a journal entry without its row", [](Profile& t) { t.journal("m"); }, "not stored",
       "no row"},
      {"nothing", [](Profile&) {}, "not stored", "no row"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Profile t;
    c.arrange(t);
    EXPECT_EQ(shown(delete_message(t.db, "m")), c.answer);
    EXPECT_EQ(t.held("m"), c.after);
    if (c.answer == "never sent") {
      // The first set still carries the contact card: only the message's envelope went.
      if (auto set = messaging::load_first_set_retry(t.db, "bob")) {
        ASSERT_EQ(set->envs.size(), 1u);
        EXPECT_EQ(set->envs[0].id, "card");
      }
    }
  }
}

TEST(SendRecord, RetryJournalsTheRowsOwnTextUnderItsId) {
  Profile t;
  auto& db = t.db;
  auto& key = t.key;
  auto row = [&](auto... args) { t.row(args...); };
  auto held = [&](std::string_view id) { return t.held(id); };
  row("m", "Failed", "out", base::as_bytes(std::string_view("привет")));
  MUST(messaging::record_send_failure(db, "m", "relay-unreachable"));
  EXPECT_EQ(held("m"), "Failed reason:relay-unreachable");

  auto retried = MUST(record_retry(db, key, route("m")));
  ASSERT_TRUE(retried);
  EXPECT_EQ(retried->message_id, "m");
  EXPECT_EQ(retried->text, "привет");
  EXPECT_EQ(held("m"), "Sending journalled");
  auto entries = MUST(store::accepted_sends_of(db, "m"));
  ASSERT_EQ(entries.size(), 1u);
  auto opened = MUST(messaging::decrypt_history(key, entries[0].record));
  EXPECT_EQ(MUST(wire_json::from_json<AcceptedSend>(opened.view())), *retried);

  // Pressed again while it is on its way: nothing more to do.
  EXPECT_EQ(MUST(record_retry(db, key, route("m"))), std::nullopt);

  // A message waiting for the network goes now, its schedule begun afresh, in its own entry.
  AcceptedSend waited = *retried;
  waited.attempts = 4;
  waited.wait_until = 5000;
  // It says why it waits (here the relays take nothing more from this sender for now) until it
  // goes again.
  ASSERT_TRUE(keep_waiting(db, waited, key, "relay-throttled"));
  EXPECT_EQ(held("m"), "WaitingForNetwork journalled reason:relay-throttled");
  auto again = MUST(record_retry(db, key, route("m")));
  ASSERT_TRUE(again);
  EXPECT_EQ(held("m"), "Sending journalled");
  EXPECT_EQ(again->attempts, 0u);
  EXPECT_EQ(again->wait_until, 0u);
  EXPECT_EQ(MUST(store::accepted_sends_of(db, "m")).size(), 1u);
}

TEST(SendRecord, RetryRefusesWhatIsNoFailedText) {
  const std::pair<std::string, std::function<void(Profile&)>> cases[] = {
      {"no row", [](Profile&) {}},
      {"taken by a relay", [](Profile& t) { t.row("m", "Degraded"); }},
      {"received", [](Profile& t) { t.row("m", "Fetched", "in"); }},
      {"a file",
       [](Profile& t) { t.row("m", "Failed", "out", messaging::attachment_row_body("a.pdf", 3)); }},
      {"sent by no worker yet", [](Profile& t) { t.row("m", "Sending"); }},
  };
  for (const auto& [name, arrange] : cases) {
    SCOPED_TRACE(name);
    Profile t;
    arrange(t);
    const std::string before = t.held("m");
    auto retried = record_retry(t.db, t.key, route("m"));
    ASSERT_FALSE(retried);
    EXPECT_EQ(retried.error(), kRefusedNotRetryable);
    EXPECT_EQ(t.held("m"), before);
  }
}

// The send job claims its attempt: only while the journal holds the send and its row has not
// left, and a row that did leave settles its entry.
TEST(SendRecord, AnAttemptIsClaimedOnlyForAJournalledSendThatHasNotLeft) {
  struct Case {
    std::string name;
    std::function<void(Profile&)> arrange;
    Claim claim;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"sending",
       [](Profile& t) {
         t.row("m", "Sending");
         t.journal("m");
       },
       Claim::Attempt, "Sending journalled"},
      {"waiting",
       [](Profile& t) {
         t.row("m", "WaitingForNetwork");
         t.journal("m");
       },
       Claim::Attempt, "Sending journalled"},
      {"failed in an earlier version, still journalled",
       [](Profile& t) {
         t.row("m", "Failed");
         t.journal("m");
       },
       Claim::Attempt, "Sending journalled"},
      {"left meanwhile",
       [](Profile& t) {
         t.journal("m");
         MUST(t.db.connection().execute(
             "INSERT INTO chat_messages(message_id, chat_id, direction, status, "
             "encrypted_body_blob, timestamp_bucket, created_at, updated_at) "
             "VALUES ('m', 'bob', 'out', 'Degraded', x'00', 0, 0, 0)"));
       },
       Claim::Settled, "Degraded"},
      {"withdrawn", [](Profile& t) { t.row("m", "Sending"); }, Claim::Settled, "Sending"},
      {"its row deleted", [](Profile& t) { t.journal("m"); }, Claim::Settled, "no row"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Profile t;
    c.arrange(t);
    EXPECT_EQ(claim_attempt(t.db, route("m")), c.claim);
    EXPECT_EQ(t.held("m"), c.after);
  }
}

TEST(SendRecord, AFailureForGoodLeavesTheRowFailedWithItsReason) {
  Profile t;
  auto& db = t.db;
  auto& key = t.key;
  auto held = [&](std::string_view id) { return t.held(id); };
  auto journal = [&](std::string_view id) { t.journal(id); };
  t.row("m", "Sending");
  journal("m");
  fail(db, route("m"), "contact-not-trusted");
  EXPECT_EQ(held("m"), "Failed reason:contact-not-trusted");
  // A deleted message's entry has no row to fail.
  journal("gone");
  fail(db, route("gone"), "internal");
  EXPECT_EQ(held("gone"), "no row");
  EXPECT_FALSE(keep_waiting(db, route("gone"), key, "relay-unreachable"));
}

// A group text of "g" on the record, or given a name a file, as the worker's handle records one.
struct GroupProfile : Profile {
  AcceptedSend send{.contact_id = "group:g",
                    .sender_id = "me",
                    .chat_id = "group:g",
                    .message_id = "t",
                    .text = "hi all",
                    .accepted_at = 1000,
                    .group_id = "g"};
  explicit GroupProfile(std::string_view file = {}) {
    if (!file.empty()) {
      send.text.clear();
      send.file = std::string(file);
    }
    MUST(record_send(db, key, send));
  }
  void keep(std::string_view envelope_id) {
    groups::KeptCopy copy{.message_id = "t", .mailbox = "mb-bob", .kept_at = 4'000'000'000};
    copy.request.envelope.header.envelope_id = std::string(envelope_id);
    EXPECT_EQ(MUST(groups::keep_copies(db, "g", std::span(&copy, 1))), 1u);
  }
  // "<status>[ journalled[ begun]][ N kept][ reason]".
  std::string held() {
    auto found = MUST(store::chat_message_in(db, "group:g", "t"));
    std::string out = found ? found->status : "no row";
    auto entries = MUST(store::accepted_sends_of(db, "t"));
    if (!entries.empty()) {
      out += " journalled";
      auto opened = MUST(messaging::decrypt_history(key, entries[0].record));
      if (MUST(wire_json::from_json<AcceptedSend>(opened.view())).begun) out += " begun";
    }
    if (auto kept = MUST(store::blobs_with_prefix(db, "group_copy_kept:g:")).size())
      out += " " + std::to_string(kept) + " kept";
    const std::vector<std::string> ids = {"t"};
    if (auto reasons = messaging::outgoing_reasons(db, ids); reasons.contains("t"))
      out += " reason:" + reasons["t"];
    return out;
  }
  // An attempt's settlement with `kept` copies left, inside its own transaction as the
  // send's is; `waits` gives the next attempt, its schedule moved.
  bool settle(size_t kept, bool waits) {
    auto tx = MUST(store::durable_tx(db));
    AcceptedSend next = send;
    next.attempts = 1;
    const bool waiting = MUST(settle_group(
        db, key, send, kept, waits ? std::optional(next) : std::nullopt, "relay-unreachable"));
    MUST(tx.commit());
    return waiting;
  }
};

TEST(SendRecord, AGroupTextStaysJournalledWhileItKeepsCopiesAndEndsWithThem) {
  {
    SCOPED_TRACE("first attempt, then copies kept, then one more attempt that sent the rest");
    GroupProfile t;
    EXPECT_EQ(claim_group_attempt(t.db, t.key, t.send).first, true);
    EXPECT_TRUE(t.send.begun);
    EXPECT_EQ(t.held(), "Sending journalled begun");
    t.keep("e1");
    t.keep("e2");
    EXPECT_TRUE(t.settle(2, true));
    EXPECT_EQ(t.held(), "WaitingForNetwork journalled begun 2 kept");
    AcceptedSend again = t.send;
    const GroupClaim later = claim_group_attempt(t.db, t.key, again);
    EXPECT_EQ(later.claim, Claim::Attempt);
    EXPECT_FALSE(later.first) << "a later attempt sends the kept copies";
    // One copy went: the row is sent, which finishes its entry, yet the other copy keeps it.
    MUST(store::update_chat_message_status(t.db, "t", store::kStatusDegraded));
    MUST(store::delete_blob(t.db, "group_copy_kept:g:e1"));
    EXPECT_TRUE(t.settle(1, true));
    EXPECT_EQ(t.held(), "Degraded journalled begun 1 kept");
    MUST(store::delete_blob(t.db, "group_copy_kept:g:e2"));
    EXPECT_FALSE(t.settle(0, true));
    EXPECT_EQ(t.held(), "Degraded");
  }
  {
    SCOPED_TRACE("its window closed with copies kept, none of which went");
    GroupProfile t;
    t.keep("e1");
    MUST(store::update_chat_message_status(t.db, "t", store::kStatusWaitingForNetwork));
    EXPECT_FALSE(t.settle(1, false));
    EXPECT_EQ(t.held(), "Failed reason:relay-unreachable");
  }
  {
    // A copy its first attempt had no answer for, or one a later attempt carries meanwhile,
    // may still reach a member.
    SCOPED_TRACE("deleted while it waits: its copies go with it, and it may still arrive");
    GroupProfile t;
    t.keep("e1");
    MUST(store::update_chat_message_status(t.db, "t", store::kStatusWaitingForNetwork));
    EXPECT_EQ(shown(delete_message(t.db, "t")), "this device only");
    EXPECT_EQ(t.held(), "no row");
  }
  {
    SCOPED_TRACE("a file: its uploads leave it unbegun, start-up spares it, then it begins");
    GroupProfile t("a.txt");
    EXPECT_EQ(claim_group_attempt(t.db, t.key, t.send).first, true);
    EXPECT_FALSE(t.send.begun) << "no chain steps for an upload";
    EXPECT_EQ(claim_group_attempt(t.db, t.key, t.send).first, true) << "its next upload";
    end_interrupted_groups(t.db, t.key, "internal");
    EXPECT_EQ(t.held(), "Sending journalled") << "an upload cut short goes again";
    ASSERT_TRUE(record_upload(t.db, t.key, t.send, "payload of a.txt"));
    EXPECT_EQ(t.send.text, "payload of a.txt");
    AcceptedSend later = t.send;
    later.text.clear();
    EXPECT_EQ(claim_group_attempt(t.db, t.key, later).claim, Claim::Attempt);
    EXPECT_EQ(later.text, "payload of a.txt") << "the journalled record, uploaded";
    EXPECT_EQ(t.held(), "Sending journalled begun");
    MUST(store::finish_accepted_sends_of(t.db, "t"));
    EXPECT_FALSE(record_upload(t.db, t.key, t.send, "payload")) << "withdrawn meanwhile";
  }
  {
    SCOPED_TRACE("start-up: a first attempt the program's end cut short, and one not begun");
    GroupProfile cut;
    AcceptedSend claimed = cut.send;
    (void)claim_group_attempt(cut.db, cut.key, claimed);
    end_interrupted_groups(cut.db, cut.key, "internal");
    EXPECT_EQ(cut.held(), "Failed reason:internal");
    GroupProfile waiting;
    end_interrupted_groups(waiting.db, waiting.key, "internal");
    EXPECT_EQ(waiting.held(), "Sending journalled") << "it goes when the sends resume";
  }
}

}  // namespace
}  // namespace messenger_app::runtime::send_record
