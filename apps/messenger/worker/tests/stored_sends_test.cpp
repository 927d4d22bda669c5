// Sends stored on the handle's connection before their job is posted, and the rows of refused
// sends: what the store holds after each outcome, checked on a connection of the test's own.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>

#include "json/codec.h"
#include "messenger_app/media/outgoing_staging.h"
#include "messenger_app/messaging/attachment_rows.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/messaging/send_failure.h"
#include "messenger_app/messaging/waiting_letters.h"
#include "messenger_app/receipts/receipt_retry.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_app/vaultflow/unlock.h"
#include "messenger_app/worker/accepted_send.h"
#include "messenger_app/worker/kept_file.h"
#include "messenger_app/worker/messaging_worker.h"
#include "messenger_store/accepted_sends.h"
#include "messenger_store/chats.h"
#include "stub_worker.h"

namespace {

using namespace messenger_app::runtime;
using messenger_app::runtime::testing::StubWorker;
using messenger_app::testing::EnvGuard;
using messenger_app::testing::TempDir;
using messenger_app::testing::test_key;
namespace store = messenger_store;
namespace retry = messenger_app::messaging::receipt_retry;
namespace fs = std::filesystem;

// What the store shows of one message: its row's status (nothing without a row) and how many
// journal entries exist.
struct Stored {
  std::optional<std::string> status;
  size_t journal = 0;
  bool operator==(const Stored&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Stored& s) {
  return out << (s.status ? *s.status : "no row") << ", journal " << s.journal;
}

Stored stored_in(store::EncryptedDb& db, std::string_view chat_id, std::string_view message_id) {
  Stored out;
  auto rows = MUST(store::list_chat_messages(db, chat_id));
  for (const auto& row : rows)
    if (row.message_id == message_id) out.status = row.status;
  out.journal = MUST(store::accepted_sends(db)).size();
  return out;
}

void execute(store::EncryptedDb& db, std::string_view sql) {
  ASSERT_TRUE(db.connection().execute(sql).has_value()) << sql;
}

constexpr std::string_view kFailRowInsert =
    "CREATE TRIGGER fail_rows BEFORE INSERT ON chat_messages BEGIN SELECT RAISE(ABORT, 'x'); END";
constexpr std::string_view kFailJournalInsert =
    "CREATE TRIGGER fail_journal BEFORE INSERT ON security_state "
    "WHEN new.key LIKE 'accepted_send_v1:%' BEGIN SELECT RAISE(ABORT, 'x'); END";
constexpr std::string_view kFailJournalClear =
    "CREATE TRIGGER fail_clear BEFORE DELETE ON security_state "
    "WHEN old.key LIKE 'accepted_send_v1:%' BEGIN SELECT RAISE(ABORT, 'x'); END";

store::EncryptedDb open_profile(const TempDir& dir, const base::Secret<32>& key) {
  messenger_app::testing::make_profile_database(dir.path(), key);
  return MUST(messenger_app::vaultflow::open_db(dir.path(), key));
}

// A profile directory with the test's own connection, a stub worker and the handle under test.
struct SendBench {
  SendBench() {
    stub.on_job = [this](store::EncryptedDb& db, const Job& job) {
      if (const auto* send = std::get_if<jobs::SendMsg>(&job.kind))
        seen_at_post = stored_in(db, send->message.chat_id, send->message.message_id);
    };
  }

  MessagingWorker& start(WorkerBody body) {
    auto spawned = MessagingWorker::spawn_with_policies(dir.path(), database_key, history_key, {},
                                                        std::move(body));
    EXPECT_TRUE(spawned);
    worker.emplace(std::move(*spawned));
    return *worker;
  }
  MessagingWorker& start() { return start(stub.body()); }
  // A worker that answers ready and is gone (its job channel closed) when this returns.
  MessagingWorker& start_gone() {
    std::promise<void> gone;
    auto ended = gone.get_future();
    MessagingWorker& started = start([&gone](WorkerStart begun) {
      {
        WorkerStart held = std::move(begun);
        held.ready.send(true);
      }
      gone.set_value();
    });
    ended.wait();
    return started;
  }

  Stored stored(std::string_view message_id, std::string_view chat_id = "c1") {
    return stored_in(db, chat_id, message_id);
  }
  Refusal send(std::string_view message_id, std::string_view text = "hello") {
    return worker->send_msg("http://127.0.0.1:9", TransportConfig::direct(), "c1", "mb-c1", "me",
                            "c1", message_id, text);
  }
  Refusal send_file(std::string_view message_id, OutgoingFile file) {
    return worker->send_file("http://127.0.0.1:9", TransportConfig::direct(), "c1", "mb-c1", "me",
                             "c1", message_id, std::move(file));
  }
  // A picked file copied into the staging directory.
  fs::path staged(std::string_view name) {
    fs::path picked = dir.path() / "picked";
    fs::create_directories(picked);
    std::ofstream(picked / name) << "file body";
    return MUST(messenger_app::media::stage_outgoing_copy(picked / name));
  }
  std::string row_body(std::string_view message_id, std::string_view chat_id = "c1") {
    for (const auto& row : MUST(store::list_chat_messages(db, chat_id)))
      if (row.message_id == message_id) {
        auto opened =
            MUST(messenger_app::messaging::decrypt_history(history_key, row.encrypted_body_blob));
        return std::string(base::as_text(opened.view()));
      }
    return {};
  }

  TempDir dir;
  EnvGuard tmpdir{"TMPDIR", dir.path().c_str()};
  base::Secret<32> database_key = test_key(1);
  base::Secret<32> history_key = test_key(2);
  store::EncryptedDb db = open_profile(dir, database_key);
  StubWorker stub;
  std::optional<Stored> seen_at_post;  // written on the worker thread before the job is kept
  std::optional<MessagingWorker> worker;
};

TEST(StoredSends, TextIsJournalledAndStoredSendingBeforeItsJobIsPosted) {
  SendBench t;
  t.start();
  const uint64_t before = messenger_app::messaging::unix_now_secs();
  EXPECT_EQ(t.send("m1", "привет"), std::nullopt);
  const uint64_t after = messenger_app::messaging::unix_now_secs();
  t.stub.wait_for_jobs(1);
  EXPECT_EQ(t.seen_at_post, (Stored{"Sending", 1}));
  EXPECT_EQ(t.row_body("m1"), "привет");

  // The journal entry is the sealed record, fields in their order, the schedule, the file's
  // name (none for a text), the group and the MLS group's message (none for a contact) last.
  auto entries = MUST(store::accepted_sends(t.db));
  ASSERT_EQ(entries.size(), 1u);
  auto opened = MUST(messenger_app::messaging::decrypt_history(t.history_key, entries[0]));
  const std::string json(base::as_text(opened.view()));
  EXPECT_TRUE(json.starts_with(
      R"({"contact_id":"c1","contact_mailbox":"mb-c1","sender_id":"me","chat_id":"c1",)"
      R"("message_id":"m1","text":"привет","accepted_at":)"))
      << json;
  EXPECT_TRUE(json.ends_with(
      R"(,"attempts":0,"wait_until":0,"file":"","group_id":"","begun":false,"mls_group":"",)"
      R"("mls_payload":"","mls_recipients":[],"mls_epoch":0})"))
      << json;
  const AcceptedSend record = MUST(wire_json::from_json<AcceptedSend>(json));
  EXPECT_GE(record.accepted_at, before);
  EXPECT_LE(record.accepted_at, after);

  std::lock_guard lock(t.stub.mutex);
  const auto& job = std::get<jobs::SendMsg>(t.stub.jobs.at(0).kind);
  EXPECT_EQ(job.message, record);
  EXPECT_EQ(job.target.relay, "http://127.0.0.1:9");
  EXPECT_TRUE(job.new_message);
}

// A record journalled before the schedule was kept reads with it at zero.
TEST(StoredSends, ARecordWithoutItsScheduleReads) {
  EXPECT_EQ(MUST(wire_json::from_json<AcceptedSend>(
                R"({"contact_id":"c1","contact_mailbox":"mb-c1","sender_id":"me",)"
                R"("chat_id":"c1","message_id":"m1","text":"hi"})")),
            (AcceptedSend{"c1", "mb-c1", "me", "c1", "m1", "hi"}));
}

// The contact's receipt-retry state belongs to the worker: the handle only marks a new message,
// and never reads or writes that state on its own connection.
TEST(StoredSends, NewMessageMarkIsSetOnlyForNewIdsAndRetryStateIsLeftToTheWorker) {
  SendBench t;
  retry::RetryMap exhausted{
      {"in-1", retry::Retry{.attempts = 12, .next_due = 99, .created_at = 1}}};
  ASSERT_TRUE(retry::save(t.db, "c1", exhausted).has_value());
  MessagingWorker& worker = t.start();
  ASSERT_EQ(worker.record_refused_send("c1", "m-old", "earlier"), std::nullopt);
  EXPECT_EQ(t.send("m-old"), std::nullopt);
  EXPECT_EQ(t.send("m-new"), std::nullopt);
  t.stub.wait_for_jobs(2);

  EXPECT_EQ(MUST(retry::load(t.db, "c1")), exhausted);
  std::lock_guard lock(t.stub.mutex);
  EXPECT_FALSE(std::get<jobs::SendMsg>(t.stub.jobs.at(0).kind).new_message);
  EXPECT_TRUE(std::get<jobs::SendMsg>(t.stub.jobs.at(1).kind).new_message);
}

// Ways to break a bench before the send; each starts the worker.
using Arrange = std::function<void(SendBench&)>;
void started(SendBench& t) { t.start(); }
void closed(SendBench& t) { t.start().shutdown(); }
void stopped(SendBench& t) { t.start().wipe_handle().flags->raise_stop(); }
void cancelled(SendBench& t) { t.start().wipe_handle().flags->request_wipe(1); }
void lock_broken(SendBench& t) {
  auto store = t.start().wipe_handle().store;
  try {
    auto held = store->lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}
Arrange failing(std::vector<std::string_view> triggers, Arrange first = started) {
  return [=](SendBench& t) {
    first(t);
    for (auto sql : triggers) execute(t.db, sql);
  };
}

TEST(StoredSends, TextRefusals) {
  struct Case {
    const char* name;
    Arrange arrange;
    std::string_view text;
    Refusal refusal;
    std::optional<Stored> after;  // nothing: the rows cannot be read
  };
  const Case cases[] = {
      {"closed store", closed, "hi", kRefusedLock, Stored{}},
      {"stop", stopped, "hi", kRefusedLock, Stored{}},
      {"cancel", cancelled, "hi", kRefusedLock, Stored{}},
      {"broken lock", lock_broken, "hi", kRefusedStoreLock, Stored{}},
      {"store read failing", failing({"DROP TABLE chat_messages"}), "hi", kRefusedStoreRead,
       std::nullopt},
      {"text not UTF-8", started, "\xff\xfe", kRefusedStoreFormat, Stored{}},
      {"duplicate id",
       [](SendBench& t) {
         t.start();
         ASSERT_EQ(t.send("m1"), std::nullopt);
       },
       "hi", kRefusedStoreWrite, Stored{"Sending", 1}},
      {"journal write failing", failing({kFailJournalInsert}), "hi", kRefusedStoreWrite, Stored{}},
      {"row write failing", failing({kFailRowInsert}), "hi", kRefusedStoreWrite, Stored{}},
      // The journal entry and the row are one transaction: neither stays without the other.
      {"row write and clean-up failing", failing({kFailRowInsert, kFailJournalClear}), "hi",
       kRefusedStoreWrite, Stored{}},
      {"worker gone", [](SendBench& t) { t.start_gone(); }, "hi", kRefusedQueueClosed,
       Stored{"Failed", 0}},
      {"worker gone and clean-up failing",
       failing({kFailJournalClear}, [](SendBench& t) { t.start_gone(); }), "hi",
       kRefusedStoreRemove, Stored{"Sending", 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendBench t;
    c.arrange(t);
    EXPECT_EQ(t.send("m1", c.text), c.refusal);
    if (c.after) {
      EXPECT_EQ(t.stored("m1"), *c.after);
    }
  }
}

// The file is journalled with its row and kept sealed beside it, so that its send outlives
// the staged copy, which goes with the job.
TEST(StoredSends, FileIsStoredSendingAndItsStagedCopyLivesWithItsJob) {
  SendBench t;
  t.start();
  // As when Retry sends a failed file's row again: the reason it failed with goes.
  MUST(messenger_app::messaging::record_send_failure(t.db, "f1", "relay-unreachable"));
  fs::path copy = t.staged("report.pdf");
  EXPECT_EQ(t.send_file("f1", OutgoingFile(copy)), std::nullopt);
  t.stub.wait_for_jobs(1);
  EXPECT_EQ(t.stored("f1"), (Stored{"Sending", 1}));
  const fs::path media = t.dir.path() / "attachments";
  ASSERT_TRUE(kept_file::kept(media, "f1"));
  {
    auto again = kept_file::stage(t.history_key, media, "f1");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->path().filename(), "report (2).pdf");  // the pick is staged still
    std::ifstream in(again->path(), std::ios::binary);
    std::ifstream original(copy, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              std::string(std::istreambuf_iterator<char>(original), {}));
  }
  EXPECT_EQ(MUST(store::accepted_sends_of(t.db, "f1")).size(), 1u);
  const std::vector<std::string> ids = {"f1"};
  EXPECT_TRUE(messenger_app::messaging::outgoing_reasons(t.db, ids).empty());
  EXPECT_EQ(t.row_body("f1"),
            base::as_text(messenger_app::messaging::attachment_row_body("report.pdf", 9)));
  EXPECT_TRUE(fs::exists(copy));
  {
    std::lock_guard lock(t.stub.mutex);
    EXPECT_EQ(std::get<jobs::SendFile>(t.stub.jobs.at(0).kind).file.path(), copy);
    t.stub.jobs.clear();  // the job is done with: its staged copy goes
  }
  EXPECT_FALSE(fs::exists(copy));
}

TEST(StoredSends, FileRefusalsLeaveNoStagedCopy) {
  struct Case {
    const char* name;
    Arrange arrange;
    Refusal refusal;
    Stored after;
  };
  const Case cases[] = {
      {"closed store", closed, kRefusedLock, Stored{}},
      {"stop", stopped, kRefusedLock, Stored{}},
      {"cancel", cancelled, kRefusedLock, Stored{}},
      {"broken lock", lock_broken, kRefusedStoreLock, Stored{}},
      {"row write failing", failing({kFailRowInsert}), kRefusedStoreWrite, Stored{}},
      {"worker gone", [](SendBench& t) { t.start_gone(); }, kRefusedQueueClosed,
       Stored{"Failed", 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendBench t;
    c.arrange(t);
    fs::path copy = t.staged("a.txt");
    EXPECT_EQ(t.send_file("f1", OutgoingFile(copy)), c.refusal);
    EXPECT_EQ(t.stored("f1"), c.after);
    EXPECT_FALSE(fs::exists(copy));
    // A row the program failed says so, not nothing.
    const std::vector<std::string> ids = {"f1"};
    if (c.after.status == "Failed") {
      EXPECT_EQ(messenger_app::messaging::outgoing_reasons(t.db, ids),
                (std::map<std::string, std::string>{{"f1", "internal"}}));
    }
  }
}

TEST(StoredSends, RefusedRowsAreStoredFailed) {
  SendBench t;
  MessagingWorker& worker = t.start();
  EXPECT_EQ(worker.record_refused_send("c1", "m1", "не ушло"), std::nullopt);
  EXPECT_EQ(worker.record_refused_file("c1", "m2", {"voice.ogg", 1234}), std::nullopt);
  EXPECT_EQ(t.stored("m1"), (Stored{"Failed", 0}));
  EXPECT_EQ(t.row_body("m1"), "не ушло");
  EXPECT_EQ(t.row_body("m2"),
            base::as_text(messenger_app::messaging::attachment_row_body("voice.ogg", 1234)));
  EXPECT_TRUE(t.stub.tags().empty());

  execute(t.db, kFailRowInsert);
  EXPECT_EQ(worker.record_refused_send("c1", "m3", "x"), kRefusedStoreWrite);
  worker.shutdown();
  EXPECT_EQ(worker.record_refused_send("c1", "m4", "x"), kRefusedLock);
  EXPECT_EQ(t.stored("m4"), Stored{});
}

}  // namespace
