// The one-to-one, contact and publication arms on a real profile without a network: the
// branches of a text send before and after its attempt, the file send through a scripted
// attachments service, the trust jobs and the publication's failure.
#include "messaging_arms.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "messenger_app/messaging/waiting_letters.h"
#include "messenger_app/worker/failure_texts.h"
#include "messenger_app/worker/kept_file.h"
#include "messenger_store/accepted_sends.h"
#include "messenger_store/chats.h"
#include "messenger_store/contacts.h"
#include "staged_file.h"

namespace {

using namespace messenger_app::runtime;
using namespace messenger_app::runtime::testing;
namespace messaging = messenger_app::messaging;
namespace store = messenger_store;
namespace fs = std::filesystem;

AcceptedSend text_send(std::string id) {
  return {.contact_id = "bob",
          .contact_mailbox = "mb-bob",
          .sender_id = "me",
          .chat_id = "chat-bob",
          .message_id = std::move(id),
          .text = "hello"};
}

// The journal entry of the file send "f" that the handle writes.
AcceptedSend file_send() {
  return {.contact_id = "bob",
          .contact_mailbox = "mb-bob",
          .sender_id = "me",
          .chat_id = "chat-bob",
          .message_id = "f",
          .file = "doc.txt"};
}

TEST_F(MessagingArms, ATextSendSettlesItsJournalEntryByWhatHappened) {
  // This profile has no identity of its own, so every attempt fails before any relay request,
  // for a reason that retrying does not cure: it ends "Failed" and leaves the journal.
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
      {"attempt fails", true, "Sending", false, "Failed", true},
      {"earlier failure tried again", true, "Failed", false, "Failed", true},
      {"waiting for the network", true, "WaitingForNetwork", false, "Failed", true},
      {"row deleted", true, "", false, "none", false},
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
  jobs.push_back(Job{jobs::ResumePendingSends{target()}});
  auto reported = run(std::move(jobs));
  EXPECT_EQ(reported,
            (std::vector<UiEvent>{UiEvent{events::SyncFailed{"all", "send-store-decrypt"}}}));
  EXPECT_EQ(status_of("chat-bob", "m1"), "Sending");
  EXPECT_EQ(journalled(), 1u);
}

TEST_F(MessagingArms, AFileSendReportsItsStatusOrMarksItsRowFailed) {
  const auto too_large = MessagingError::attachment_too_large(200, 100);
  struct Case {
    messaging::Result<uint64_t> outcome;
    UiEvent event;
    std::string status_after;
    std::map<std::string, std::string> reason_after;  // what the row shows as its reason
  };
  const Case cases[] = {
      {uint64_t(ChatStatus::AcceptedByRelay),
       UiEvent{events::SendStatus{"chat-bob", "f", ChatStatus::AcceptedByRelay}}, "Sending"},
      {base::fail(too_large),
       UiEvent{events::SendFailed{too_large.ui_failure(), "chat-bob", "f",
                                  messaging::debug(too_large)}},
       "Failed",
       {{"f", "attachment-too-large"}}},
  };
  const std::vector<std::string> ids = {"f"};
  start();
  for (const Case& c : cases) {
    attachments_->answer("send_to_contact", c.outcome);
    row("chat-bob", "f", "Sending");
    journal(file_send());
    fs::path copy = staged(harness_.dir_.path() / "picked", "doc.txt");
    std::vector<Job> jobs;
    jobs.push_back(
        Job{jobs::SendFile{target(), file_send(), OutgoingFile(copy)}});
    EXPECT_EQ(run(std::move(jobs)), std::vector<UiEvent>{c.event});
    EXPECT_EQ(status_of("chat-bob", "f"), c.status_after);  // the service writes a success
    EXPECT_EQ(messaging::outgoing_reasons(*db_, ids), c.reason_after);
    EXPECT_FALSE(fs::exists(copy));
    MUST(store::delete_chat_message(*db_, "f"));
  }
  EXPECT_EQ(attachments_->calls(), (std::vector<std::string>{"send_to_contact bob doc.txt",
                                                             "send_to_contact bob doc.txt"}));
}

// A file no relay took for a reason that passes waits for the network with its journal entry
// and its kept copy, its row naming the reason (here the relays' limit on what one sender
// uploads in an hour, which no network of the person's cures); resumed, it goes again from that
// copy under its own name, and once a relay took it nothing of it is kept and no reason shows.
// One whose envelope's lifetime is over ends "Not sent", its copy kept for Retry.
TEST_F(MessagingArms, AFileNoRelayTookWaitsAndGoesAgainFromItsKeptCopy) {
  namespace rc = messenger_relay_client;
  const auto unreachable =
      MessagingError::relay(rc::RelayClientError(rc::RelayClientError::Kind::RelayUnavailable));
  const auto throttled =
      MessagingError::relay(rc::RelayClientError(rc::RelayClientError::Kind::RateLimited));
  const std::vector<std::string> ids = {"f"};
  const fs::path media = harness_.dir_.path() / "attachments";
  const fs::path picked = harness_.dir_.path() / "picked" / "doc.txt";
  fs::create_directories(picked.parent_path());
  std::ofstream(picked) << "the document";
  start();
  ASSERT_TRUE(kept_file::keep(harness_.history_key_, media, "f", picked.string()));
  row("chat-bob", "f", "Sending");
  journal(file_send());

  attachments_->answer("send_to_contact", messaging::Result<uint64_t>(base::fail(throttled)));
  std::vector<Job> first;
  first.push_back(Job{jobs::SendFile{target(), file_send(), OutgoingFile(picked)}});
  const UiEvent waiting{events::SendStatus{"chat-bob", "f", ChatStatus::WaitingForNetwork}};
  EXPECT_EQ(run(std::move(first)), std::vector<UiEvent>{waiting});
  EXPECT_EQ(status_of("chat-bob", "f"), "WaitingForNetwork");
  EXPECT_EQ(messaging::outgoing_reasons(*db_, ids),
            (std::map<std::string, std::string>{{"f", "relay-throttled"}}));
  EXPECT_EQ(journalled(), 1u);
  EXPECT_TRUE(kept_file::kept(media, "f"));

  attachments_->answer("send_to_contact", uint64_t(ChatStatus::AcceptedByRelay));
  std::vector<Job> resumed;
  resumed.push_back(Job{jobs::ResumePendingSends{target()}});
  const UiEvent accepted{events::SendStatus{"chat-bob", "f", ChatStatus::AcceptedByRelay}};
  EXPECT_EQ(run(std::move(resumed)), std::vector<UiEvent>{accepted});
  EXPECT_EQ(journalled(), 0u);
  EXPECT_FALSE(kept_file::kept(media, "f"));
  EXPECT_TRUE(messaging::outgoing_reasons(*db_, ids).empty());
  EXPECT_EQ(attachments_->calls(), (std::vector<std::string>{"send_to_contact bob doc.txt",
                                                             "send_to_contact bob doc.txt"}));

  AcceptedSend old = file_send();
  old.message_id = "g";
  old.accepted_at = 1000;
  old.attempts = 3;
  old.wait_until = 2000;
  ASSERT_TRUE(kept_file::keep(harness_.history_key_, media, "g", picked.string()));
  row("chat-bob", "g", "WaitingForNetwork");
  journal(old);
  attachments_->answer("send_to_contact", messaging::Result<uint64_t>(base::fail(unreachable)));
  std::vector<Job> late;
  late.push_back(Job{jobs::SendMsg{target(), old}});
  const UiEvent failed{events::SendFailed{unreachable.ui_failure(), "chat-bob", "g",
                                          messaging::debug(unreachable)}};
  EXPECT_EQ(run(std::move(late)), std::vector<UiEvent>{failed});
  EXPECT_EQ(status_of("chat-bob", "g"), "Failed");
  EXPECT_EQ(journalled(), 0u);
  EXPECT_TRUE(kept_file::kept(media, "g"));
}

// A file deleted since the pick, or a directory, fails its row with a detail that says so; the
// attachments service is never asked to read it, and the person's directory is left alone.
TEST_F(MessagingArms, AFileThatNoLongerOpensFailsItsRowAndSaysWhy) {
  const fs::path gone = harness_.dir_.path() / "picked" / "gone.txt";
  const fs::path directory = harness_.dir_.path() / "picked";
  fs::create_directories(directory);
  start();
  for (const fs::path& picked : {gone, directory}) {
    row("chat-bob", "f", "Sending");
    journal(file_send());
    std::vector<Job> jobs;
    jobs.push_back(Job{
        jobs::SendFile{target(), file_send(), OutgoingFile(picked)}});
    const UiEvent failed{events::SendFailed{{.code = messaging::UiFailureCode::Internal},
                                            "chat-bob",
                                            "f",
                                            std::string(kOutgoingFileUnreadable)}};
    EXPECT_EQ(run(std::move(jobs)), std::vector<UiEvent>{failed}) << picked;
    EXPECT_EQ(status_of("chat-bob", "f"), "Failed") << picked;
    const std::vector<std::string> ids = {"f"};
    EXPECT_EQ(messaging::outgoing_reasons(*db_, ids),
              (std::map<std::string, std::string>{{"f", "internal"}}))
        << picked;
    MUST(store::delete_chat_message(*db_, "f"));
  }
  EXPECT_TRUE(fs::is_directory(directory));
  EXPECT_TRUE(attachments_->calls().empty());
}

// Every failed send leaves one line on standard error: its code and its detail, control
// characters flattened, nothing of the message.
TEST_F(MessagingArms, AFailedSendWritesOneLineOnStandardError) {
  start();
  const auto conflict = MessagingError::relay(messenger_relay_client::RelayClientError(
      messenger_relay_client::RelayClientError::Kind::Conflict));
  attachments_->answer("send_to_contact", messaging::Result<uint64_t>(base::fail(conflict)));
  row("chat-bob", "f", "Sending");
    journal(file_send());
  fs::path copy = staged(harness_.dir_.path() / "picked", "secret-name.txt");
  std::vector<Job> jobs;
  jobs.push_back(
      Job{jobs::SendFile{target(), file_send(), OutgoingFile(copy)}});
  ::testing::internal::CaptureStderr();
  const auto reported = run(std::move(jobs));
  const std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(written, "[send] code=internal detail=" + messaging::debug(conflict) + "\n");
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_NE(std::get_if<events::SendFailed>(&reported[0].kind), nullptr);
}

TEST_F(MessagingArms, TrustJobsChangeTheContactAndReportNothing) {
  MUST(store::put_crypto_contact(*db_, "asking", std::nullopt, {}, store::kTrustPendingInbound));
  MUST(store::put_crypto_contact(*db_, "declined", std::nullopt, {}, store::kTrustPendingInbound));
  MUST(store::put_chat_thread(*db_, "declined", "declined", store::kTrustPendingInbound));
  MUST(store::put_crypto_contact(*db_, "changed", std::nullopt, {}, store::kTrustIdentityChanged));
  start();
  // Each answers once its change is in the store, so the list read next shows it; a contact that
  // is not there is answered too. Nothing reports an event.
  const auto answered = [](Receiver<TrustReply> reply) {
    auto got = reply.recv_for(std::chrono::seconds(30));
    return std::holds_alternative<TrustReply>(got) && !std::get<TrustReply>(got);
  };
  ASSERT_TRUE(answered(worker_->accept_contact("asking")));
  EXPECT_EQ(MUST(store::get_crypto_contact_trust(*db_, "asking")), store::kTrustUnverified);
  ASSERT_TRUE(answered(worker_->decline_contact("declined")));
  // The declined request's conversation is gone; what its sender writes next is a new request.
  EXPECT_TRUE(MUST(store::list_chat_threads(*db_)).empty());
  ASSERT_TRUE(answered(worker_->accept_contact("nobody")));
  EXPECT_TRUE(run({}).empty());

  // No changed key is on hand: the reply says so, and no event is sent.
  Receiver<TrustReply> reply = worker_->accept_changed_key("changed");
  auto answer = reply.recv();
  ASSERT_TRUE(answer);
  ASSERT_TRUE(*answer);
  EXPECT_TRUE((*answer)->starts_with("новый ключ контакта не принят")) << **answer;
  // A poster that gave up: the reply is dropped and the worker goes on.
  { Receiver<TrustReply> gone = worker_->accept_changed_key("changed"); }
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

}  // namespace
