// What the worker finds queued on a device the account dropped (the "device_unlinked" mark set
// after the sends were journalled): nothing of it goes out as the account. Each send, of every
// kind and by every road a job takes to the worker, ends "Failed" with the reason
// "device-unlinked" and leaves the journal, its row keeping the person's text; no service is
// asked to send anything. A real worker on a real profile over scripted services.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "arm_fakes.h"
#include "messaging_arms.h"
#include "messenger_app/groups/group_state.h"
#include "messenger_app/messaging/history.h"
#include "messenger_app/messaging/waiting_letters.h"
#include "messenger_app/registration/device_link_state.h"
#include "messenger_app/worker/kept_file.h"
#include "messenger_app/worker/mls_service.h"
#include "messenger_store/chats.h"
#include "messenger_store/kv.h"
#include "scripted_services.h"
#include "staged_file.h"

namespace {

using namespace messenger_app::runtime;
using namespace messenger_app::runtime::testing;
namespace messaging = messenger_app::messaging;
namespace registration = messenger_app::registration;
namespace store = messenger_store;
namespace fs = std::filesystem;

const std::string kGroupChat = messenger_app::groups::group_chat_id("g1");
const std::string kMlsChat = mls_chat_id("g2");

AcceptedSend one_to_one(std::string id, std::string file = {}) {
  return {.contact_id = "bob",
          .contact_mailbox = "mb-bob",
          .sender_id = "me",
          .chat_id = "chat-bob",
          .message_id = std::move(id),
          .text = "hi",
          .file = std::move(file)};
}
AcceptedSend group_message(std::string id, std::string file = {}) {
  return {.contact_id = kGroupChat,
          .sender_id = "mb-me",
          .chat_id = kGroupChat,
          .message_id = std::move(id),
          .text = file.empty() ? "hi" : "",
          .file = std::move(file),
          .group_id = "g1"};
}
AcceptedSend mls_message(std::string id) {
  return {.contact_id = kMlsChat,
          .chat_id = kMlsChat,
          .message_id = std::move(id),
          .text = "hi",
          .mls_group = "g2"};
}

// Public, so that the jobs of the case table can stage their picks.
class UnlinkedSends : public MessagingArms {
 public:
  void SetUp() override {
    MessagingArms::SetUp();
    services_->groups = groups_;
    services_->mls = mls_;
    fs::create_directories(picked_dir);
    std::ofstream(picked_dir / "doc.txt") << "the document";
  }
  // A copy of a pick staged for the send, as the person's send hands it to the worker.
  OutgoingFile staged_pick(std::string_view name) {
    staged_copies.push_back(staged(picked_dir, name));
    return OutgoingFile(staged_copies.back());
  }
  void unlink() {
    MUST(store::put_blob(*db_, registration::kDeviceUnlinkedKey, base::as_bytes("5")));
  }
  // The send journalled with its row "Sending", as the handle leaves it.
  void queued(const AcceptedSend& send) {
    row(send.chat_id, send.message_id, "Sending");
    journal(send);
  }
  bool keeps_file(std::string_view id) {
    return kept_file::keep(harness_.history_key_, media, id, (picked_dir / "doc.txt").string());
  }
  std::string reason_of(const std::string& id) {
    const std::vector<std::string> ids = {id};
    auto reasons = messaging::outgoing_reasons(*db_, ids);
    return reasons.contains(id) ? reasons.at(id) : "";
  }
  // The body of the row, opened: the person's text.
  std::string body_of(std::string_view chat, std::string_view id) {
    auto found = MUST(store::chat_message_in(*db_, chat, id));
    if (!found) return "none";
    auto body = MUST(messaging::decrypt_history(harness_.history_key_, found->encrypted_body_blob));
    return std::string(base::as_text(body.view()));
  }
  static UiEvent held(const AcceptedSend& send) {
    return UiEvent{events::SendFailed{{.code = messaging::UiFailureCode::DeviceUnlinked},
                                      send.chat_id,
                                      send.message_id,
                                      std::string(registration::kDeviceUnlinkedText)}};
  }

  const fs::path media = harness_.dir_.path() / "attachments";
  const fs::path picked_dir = harness_.dir_.path() / "picked";
  std::vector<fs::path> staged_copies;
  std::shared_ptr<ScriptedGroups> groups_ = std::make_shared<ScriptedGroups>();
  std::shared_ptr<ScriptedMls> mls_ = std::make_shared<ScriptedMls>();
};

TEST_F(UnlinkedSends, EveryQueuedSendEndsNotSentWithItsTextAndTheReason) {
  struct Case {
    const char* name;
    AcceptedSend send;
    std::function<Job(UnlinkedSends&, const AcceptedSend&)> job;
    bool file_kept_after;
  };
  const auto as_send = [](UnlinkedSends&, const AcceptedSend& send) {
    return Job{jobs::SendMsg{target(), send}};
  };
  const Case cases[] = {
      {"a text", one_to_one("t1"), as_send, false},
      {"a file as the person sent it", one_to_one("f1", "doc.txt"),
       [](UnlinkedSends& f, const AcceptedSend& send) {
         return Job{jobs::SendFile{target(), send, f.staged_pick("copy.txt")}};
       },
       true},
      {"a file's later attempt from its kept copy", one_to_one("f2", "doc.txt"), as_send, true},
      {"a group text", group_message("g-t"),
       [](UnlinkedSends&, const AcceptedSend& send) {
         return Job{jobs::GroupSend{target(), "g1", "mb-me", send.message_id, send.text}};
       },
       false},
      {"a group file", group_message("g-f", "doc.txt"),
       [](UnlinkedSends& f, const AcceptedSend& send) {
         return Job{jobs::GroupSendFile{target(), send, f.staged_pick("group-copy.txt")}};
       },
       false},
      {"a group message's later attempt", group_message("g-l"), as_send, false},
      {"an MLS text", mls_message("m1"), as_send, false},
      {"an MLS text as the person sent it", mls_message("m2"),
       [](UnlinkedSends&, const AcceptedSend& send) {
         return Job{jobs::MlsSend{target(), "g2", send.message_id, send.text}};
       },
       false},
  };
  start();
  unlink();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AcceptedSend& send = c.send;
    queued(send);
    if (!send.file.empty()) {
      ASSERT_TRUE(keeps_file(send.message_id));
    }
    std::vector<Job> jobs;
    jobs.push_back(c.job(*this, send));
    EXPECT_EQ(run(std::move(jobs)), std::vector<UiEvent>{held(send)});
    EXPECT_EQ(status_of(send.chat_id, send.message_id), "Failed");
    EXPECT_EQ(reason_of(send.message_id), "device-unlinked");
    EXPECT_EQ(body_of(send.chat_id, send.message_id), "hi");
    EXPECT_EQ(journalled(), 0u);
    // A one-to-one file keeps its copy for the row, as any failed file does; a group row is
    // never sent again, so its copy goes.
    EXPECT_EQ(kept_file::kept(media, send.message_id), c.file_kept_after);
  }
  EXPECT_TRUE(attachments_->calls().empty());
  EXPECT_TRUE(groups_->calls().empty());
  EXPECT_TRUE(mls_->calls.empty());
  // The staged copies of the picks were wiped with their jobs; the picked files are the
  // person's.
  ASSERT_EQ(staged_copies.size(), 2u);
  for (const fs::path& copy : staged_copies) EXPECT_FALSE(fs::exists(copy)) << copy;
  EXPECT_TRUE(fs::exists(picked_dir / "copy.txt"));
}

// After a restart the journalled sends are resumed: on a device dropped meanwhile they end as
// above, but a row that a copy of a group message left keeps its state, unreported, while the
// copies still kept go unsent. A send settled meanwhile is not ended again.
TEST_F(UnlinkedSends, ResumedSendsEndTooAndARowSomeCopiesLeftKeepsItsState) {
  queued(one_to_one("t1"));
  row(kGroupChat, "g-half", "Degraded");
  AcceptedSend half = group_message("g-half");
  half.begun = true;
  journal(half);
  row("chat-bob", "t-left", "AcceptedByRelay");
  unlink();
  start();
  std::vector<Job> jobs;
  jobs.push_back(Job{jobs::ResumePendingSends{target()}});
  EXPECT_EQ(run(std::move(jobs)), std::vector<UiEvent>{held(one_to_one("t1"))});
  EXPECT_EQ(status_of("chat-bob", "t1"), "Failed");
  EXPECT_EQ(status_of(kGroupChat, "g-half"), "Degraded");
  EXPECT_EQ(reason_of("g-half"), "");
  EXPECT_EQ(journalled(), 0u);

  // A job for a send no longer journalled finds nothing to end.
  std::vector<Job> again;
  again.push_back(Job{jobs::SendMsg{target(), one_to_one("t-left")}});
  EXPECT_TRUE(run(std::move(again)).empty());
  EXPECT_EQ(status_of("chat-bob", "t-left"), "AcceptedByRelay");
}

}  // namespace
