// The store's group-committing writer and its readers over a real SQLCipher file: jobs queued
// together commit together, each kept or rolled back alone; a failed commit answers every job of
// its batch with an error and keeps nothing; readers see a batch only once it committed; and
// after a concurrent mixed run through the routes the counters equal the stored rows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "blake3/blake3.h"
#include "http/server/faults.h"
#include "json/codec.h"
#include "messenger_relay_protocol/mailbox.h"
#include "messenger_relay_server/routes.h"
#include "object_fixture.h"
#include "sqlite/connection.h"

namespace messenger_relay_server {
namespace {

namespace proto = messenger_relay_protocol;
using messenger_relay_store::ContactToken;
using messenger_relay_store::Envelope;
using messenger_relay_store::RelayError;
using messenger_relay_store::RelayMode;
using messenger_relay_store::RelayResult;
using messenger_relay_store::RelayStoreLimits;

constexpr int64_t kNow = 1'800'000'000;
const std::string kKey(32, 'k');

RelayStoreLimits limits() {
  RelayStoreLimits limits;
  limits.max_envelope_bytes = 4096;
  limits.max_mailbox_bytes = 1 << 24;
  limits.max_envelopes_per_mailbox = 100000;
  limits.message_ttl_secs = 3600;
  limits.max_upload_bytes_per_sender_window = 1 << 24;
  limits.rate_limit_window_secs = 3600;
  return limits;
}

Envelope envelope(std::string mailbox, std::string id, size_t blob = 16) {
  Envelope e;
  e.header.protocol_version = 3;
  e.header.envelope_id = id;
  e.header.recipient_mailbox = std::move(mailbox);
  e.header.nonce = base::to_bytes(id);
  e.header.ttl_secs = 600;
  e.payload.sealed_blob.assign(blob, 7);
  return e;
}

const base::Bytes kSender(16, 9);

class StoreWriter : public ::testing::Test {
 protected:
  StoreWriter()
      : dir_(std::filesystem::temp_directory_path() /
             ("store-writer-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    auto opened = RelayStore::open(path(), limits(), RelayMode::Public, base::as_bytes(kKey));
    EXPECT_TRUE(opened.has_value());
    store_ = shared(std::move(opened).value(), false);
    store_->locked([](RelayStore& s) {
      for (const char* mailbox : {"m0", "m1", "m2", "m3"}) {
        EXPECT_TRUE(s.register_mailbox(mailbox, kOwner, kNow));
      }
    });
  }
  ~StoreWriter() override {
    store_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::string path() const { return (dir_ / "relay.sqlite").string(); }

  // Holds the writer inside a batch of its own until released, so that the jobs written
  // meanwhile queue up and run as the next batch.
  void hold_writer() {
    std::promise<void> started;
    auto running = started.get_future();
    store_->write(
        [this, &started](RelayStore&) {
          started.set_value();
          release_.wait();
          return 0;
        },
        [](int) { return true; }, [](std::optional<int>) {});
    running.wait();
  }
  void release_writer() { gate_.set_value(); }

  // Writes `work` and records whether its batch committed and what it answered.
  template <class F>
  void job(F work, std::vector<std::optional<RelayResult<bool>>>& answers, std::latch& done,
           std::mutex& m, size_t slot, SharedStore::Rerun rerun = SharedStore::Rerun::Never) {
    store_->write(
        std::move(work),
        [](const RelayResult<bool>& r) { return r || r.error() != RelayError::Internal; },
        [&answers, &done, &m, slot](std::optional<RelayResult<bool>> answer) {
          {
            std::lock_guard lock(m);
            answers[slot] = std::move(answer);
          }
          done.count_down();
        },
        rerun);
  }

  // Runs SQL on the file with its own connection, as an operator's tool would.
  int64_t query(const std::string& sql) {
    auto db = sqlite::Connection::open(path());
    EXPECT_TRUE(db.has_value());
    auto digest = blake3::hash(base::as_bytes(kKey));
    EXPECT_TRUE(db->set_key(base::Secret<32>(digest)));
    auto statement = db->prepare(sql);
    EXPECT_TRUE(statement.has_value());
    EXPECT_TRUE(statement->step().value_or(false));
    return statement->column_int64(0);
  }

  size_t held(const std::string& mailbox) {
    std::promise<size_t> count;
    store_->read([&](RelayStore& reader) {
      auto page = reader.read_poll(mailbox, kOwner, 1000, std::nullopt, kNow);
      count.set_value(page ? page->page.envelopes : 0);
    });
    return count.get_future().get();
  }

  std::filesystem::path dir_;
  StoreHandle store_;
  std::promise<void> gate_;
  std::shared_future<void> release_ = gate_.get_future().share();
};

auto admit(std::string mailbox, std::string id, size_t blob = 16, base::Bytes sender = kSender) {
  return [mailbox, id, blob, sender](RelayStore& s) -> RelayResult<bool> {
    auto admitted = s.enqueue_with_contact_gate(envelope(mailbox, id, blob), sender, std::nullopt,
                                                ContactToken{}, kNow);
    if (!admitted) return base::fail(admitted.error());
    return !admitted->repeated;
  };
}

TEST_F(StoreWriter, JobsQueuedTogetherCommitOnceAndEachIsKeptOrRolledBackAlone) {
  hold_writer();
  auto before = store_->writer_counts();
  std::vector<std::optional<RelayResult<bool>>> answers(5);
  std::latch done(5);
  std::mutex m;
  job(admit("m0", "a"), answers, done, m, 0);
  // Refused, yet its sender's budget counts.
  job(admit("m0", "too-large", 8192, base::Bytes(16, 8)), answers, done, m, 1);
  job(
      [](RelayStore& s) -> RelayResult<bool> {
        EXPECT_TRUE(s.put_meta("dropped", base::Bytes{1}));
        return base::fail(RelayError::Internal);  // rolls back its own savepoint only
      },
      answers, done, m, 2);
  job(admit("m1", "b"), answers, done, m, 3);
  uint64_t faults = http::server::connection_faults();
  job(
      [](RelayStore& s) -> RelayResult<bool> {
        EXPECT_TRUE(s.put_meta("thrown", base::Bytes{1}));
        throw std::runtime_error("a fault inside the job");  // rolled back, answered as lost
      },
      answers, done, m, 4);
  release_writer();
  done.wait();

  ASSERT_TRUE(answers[0] && answers[3]);
  EXPECT_TRUE(answers[0]->has_value() && answers[3]->has_value());
  ASSERT_TRUE(answers[1] && !answers[1]->has_value());
  EXPECT_EQ(answers[1]->error(), RelayError::TooLarge);
  EXPECT_EQ(held("m0"), 1u);
  EXPECT_EQ(held("m1"), 1u);
  EXPECT_EQ(store_->locked([](RelayStore& s) { return s.get_meta("dropped").value(); }),
            std::nullopt);
  EXPECT_FALSE(answers[4]);
  EXPECT_EQ(store_->locked([](RelayStore& s) { return s.get_meta("thrown").value(); }),
            std::nullopt);
  EXPECT_EQ(http::server::connection_faults(), faults + 1);
  auto after = store_->writer_counts();
  EXPECT_EQ(after.batches - before.batches, 2u);  // the held batch, then the five together
  EXPECT_EQ(after.jobs - before.jobs, 6u);
  // The refused envelope's bytes were charged to its sender's window in the same commit.
  EXPECT_EQ(query("SELECT COUNT(*) FROM rate_limits WHERE key = 'upload:" +
                  std::string("08080808080808080808080808080808") + "';"),
            1);
  EXPECT_EQ(query("SELECT COUNT(*) FROM envelopes;"), 2);
}

// A batch of jobs that may run again opens no savepoints. When one of its jobs must be rolled
// back after it wrote, the batch is rolled back and runs again with a savepoint per job, so that
// every job ends as it would have with savepoints from the start.
TEST_F(StoreWriter, ABatchOfJobsThatMayRunAgainEndsAsWithASavepointPerJob) {
  constexpr auto kAgain = SharedStore::Rerun::Allowed;
  auto savepoints_of = [](bool& without) {
    return [&without](RelayStore& s) -> RelayResult<bool> {
      without = s.batch_without_savepoints();
      return true;
    };
  };
  std::mutex m;
  {
    // Only jobs that may run again: no savepoints.
    bool without = false;
    hold_writer();
    std::vector<std::optional<RelayResult<bool>>> answers(3);
    std::latch done(3);
    job(admit("m0", "a"), answers, done, m, 0, kAgain);
    job(savepoints_of(without), answers, done, m, 1, kAgain);
    job(admit("m1", "b"), answers, done, m, 2, kAgain);
    release_writer();
    done.wait();
    EXPECT_TRUE(without);
    for (const auto& answer : answers) EXPECT_TRUE(answer && answer->has_value());
  }
  {
    // One job that must not run twice: savepoints from the start.
    bool without = true;
    std::vector<std::optional<RelayResult<bool>>> answers(2);
    std::latch done(2);
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    job(
        [open](RelayStore&) -> RelayResult<bool> {
          open.wait();
          return true;
        },
        answers, done, m, 0);
    job(savepoints_of(without), answers, done, m, 1);
    gate.set_value();
    done.wait();
    EXPECT_FALSE(without);
  }
  auto before = store_->writer_counts();
  int failing_runs = 0;
  std::promise<void> gate, started;
  std::shared_future<void> open = gate.get_future().share();
  std::vector<std::optional<RelayResult<bool>>> answers(5);
  std::latch done(5);
  job(
      [open, &started](RelayStore&) -> RelayResult<bool> {
        started.set_value();
        open.wait();
        return true;
      },
      answers, done, m, 0, kAgain);
  started.get_future().wait();
  // The next four queue behind it and run as one batch.
  job(admit("m2", "c"), answers, done, m, 1, kAgain);
  // Refused before its row is written; its sender's budget is kept.
  job(admit("m2", "too-large", 8192, base::Bytes(16, 8)), answers, done, m, 2, kAgain);
  job(
      [&failing_runs](RelayStore& s) -> RelayResult<bool> {
        ++failing_runs;
        EXPECT_TRUE(s.put_meta("dropped", base::Bytes{1}));
        return base::fail(RelayError::Internal);
      },
      answers, done, m, 3, kAgain);
  job(admit("m3", "d"), answers, done, m, 4, kAgain);
  gate.set_value();
  done.wait();

  EXPECT_EQ(failing_runs, 2);  // without savepoints, then with them
  ASSERT_TRUE(answers[1] && answers[1]->has_value() && answers[4] && answers[4]->has_value());
  ASSERT_TRUE(answers[2] && !answers[2]->has_value());
  EXPECT_EQ(answers[2]->error(), RelayError::TooLarge);
  ASSERT_TRUE(answers[3] && !answers[3]->has_value());
  EXPECT_EQ(held("m2"), 1u);
  EXPECT_EQ(held("m3"), 1u);
  EXPECT_EQ(store_->locked([](RelayStore& s) { return s.get_meta("dropped").value(); }),
            std::nullopt);
  EXPECT_EQ(query("SELECT COUNT(*) FROM rate_limits WHERE key = 'upload:" +
                  std::string("08080808080808080808080808080808") + "';"),
            1);
  EXPECT_EQ(query("SELECT value FROM relay_accounting WHERE key = 'accepted_envelopes';"), 4);
  auto after = store_->writer_counts();
  EXPECT_EQ(after.batches - before.batches, 2u);
  EXPECT_EQ(after.jobs - before.jobs, 5u);
}

auto admit_durably(std::string mailbox, std::string id) {
  return [mailbox, id](RelayStore& s) -> RelayResult<bool> {
    auto admitted = s.enqueue_durable_with_contact_gate(envelope(mailbox, id), kSender,
                                                        std::nullopt, ContactToken{}, kNow);
    if (!admitted) return base::fail(admitted.error());
    return admitted->outcome.kind == messenger_relay_store::AdmitOutcome::Kind::Accepted;
  };
}

// A batch that holds a durable admission pays one commit and one checkpoint for all its jobs,
// so the jobs written while it runs join it rather than wait for a batch of their own.
TEST_F(StoreWriter, JobsQueuedWhileADurableBatchRunsJoinIt) {
  auto before = store_->writer_counts();
  std::promise<void> started;
  std::vector<std::optional<RelayResult<bool>>> answers(4);
  std::latch done(4);
  std::mutex m;
  job(
      [&](RelayStore& s) {
        auto admitted = admit_durably("m0", "first")(s);
        started.set_value();
        release_.wait();
        return admitted;
      },
      answers, done, m, 0);
  started.get_future().wait();
  job(admit_durably("m1", "second"), answers, done, m, 1);
  job(admit("m2", "third"), answers, done, m, 2);
  job(admit_durably("m3", "fourth"), answers, done, m, 3);
  release_writer();
  done.wait();

  for (const auto& answer : answers) {
    ASSERT_TRUE(answer && answer->has_value());
    EXPECT_TRUE(**answer);
  }
  auto after = store_->writer_counts();
  EXPECT_EQ(after.batches - before.batches, 1u);
  EXPECT_EQ(after.jobs - before.jobs, 4u);
  EXPECT_EQ(query("SELECT COUNT(*) FROM envelopes;"), 4);
}

TEST_F(StoreWriter, AFailedCommitAnswersEveryJobOfItsBatchWithAnErrorAndKeepsNothing) {
  hold_writer();
  std::vector<std::optional<RelayResult<bool>>> answers(3);
  std::latch done(3);
  std::mutex m;
  job(
      [](RelayStore& s) -> RelayResult<bool> {
        s.fail_commits_for_drill(true);
        return admit("m2", "c")(s);
      },
      answers, done, m, 0);
  job(admit("m2", "d"), answers, done, m, 1);
  job(admit("m3", "e"), answers, done, m, 2);
  release_writer();
  done.wait();
  store_->locked([](RelayStore& s) { s.fail_commits_for_drill(false); });

  for (const auto& answer : answers) EXPECT_FALSE(answer.has_value());
  EXPECT_EQ(held("m2"), 0u);
  EXPECT_EQ(held("m3"), 0u);
  EXPECT_EQ(query("SELECT COUNT(*) FROM envelopes;"), 0);
  EXPECT_EQ(query("SELECT COUNT(*) FROM rate_limits;"), 0);
  // Only the mailboxes registered before the batch are counted.
  EXPECT_EQ(query("SELECT COALESCE(SUM(value), 0) FROM relay_accounting"
                  " WHERE key != 'registered_mailboxes';"),
            0);
  // The writer goes on: the next job commits.
  std::vector<std::optional<RelayResult<bool>>> again(1);
  std::latch once(1);
  job(admit("m2", "c"), again, once, m, 0);
  once.wait();
  ASSERT_TRUE(again[0] && again[0]->has_value());
  EXPECT_EQ(held("m2"), 1u);
}

TEST_F(StoreWriter, ReadersSeeABatchOnlyOnceItCommitted) {
  std::promise<void> written;
  std::vector<std::optional<RelayResult<bool>>> answers(1);
  std::latch done(1);
  std::mutex m;
  job(
      [&](RelayStore& s) {
        auto admitted = admit("m0", "inside")(s);
        written.set_value();
        release_.wait();
        return admitted;
      },
      answers, done, m, 0);
  written.get_future().wait();
  EXPECT_EQ(held("m0"), 0u);  // admitted in the open batch, not yet committed
  release_writer();
  done.wait();
  EXPECT_EQ(held("m0"), 1u);
}

// Answers are sent beside the writer: while one job's answer is still going out, the next
// batch commits (readers see it), and its own answer follows the first one's.
TEST_F(StoreWriter, TheNextBatchCommitsWhileTheLastOneIsStillAnswering) {
  std::promise<void> answering;
  std::vector<std::string> order;
  std::mutex m;
  store_->write(
      admit("m0", "first"), [](const RelayResult<bool>&) { return true; },
      [&](std::optional<RelayResult<bool>>) {
        answering.set_value();
        release_.wait();
        std::lock_guard lock(m);
        order.push_back("first");
      });
  answering.get_future().wait();
  auto before = store_->writer_counts();
  std::promise<void> second_answered;
  store_->write(
      admit("m1", "second"), [](const RelayResult<bool>&) { return true; },
      [&](std::optional<RelayResult<bool>> answer) {
        EXPECT_TRUE(answer && answer->has_value());
        {
          std::lock_guard lock(m);
          order.push_back("second");
        }
        second_answered.set_value();
      });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (store_->writer_counts().jobs == before.jobs &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(store_->writer_counts().batches, before.batches + 1);
  EXPECT_EQ(held("m1"), 1u);
  release_writer();
  second_answered.get_future().wait();
  std::lock_guard lock(m);
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
}

// Threads enqueue (some twice), poll, acknowledge and wipe at once; afterwards every counter
// the store keeps equals what its rows say.
// A descriptor cache whose file can no longer be opened a second time: its reads are served at
// once from its writing connection, and the failed opening is tried, and said, only once.
TEST_F(StoreWriter, ACacheWithoutReadersIsReadOnItsWriterWithoutOpeningAgain) {
  const std::string cache_path = path() + "-descriptors";
  auto cache = RelayStore::open(cache_path, limits(), RelayMode::Public, base::as_bytes(kKey));
  ASSERT_TRUE(cache.has_value());
  const std::pair<std::string, base::Bytes> floor{"floor:a", base::Bytes{9}};
  ASSERT_TRUE(cache->write_peer_descriptors({.meta = {floor}}).has_value());
  std::filesystem::rename(cache_path, cache_path + ".moved");
  auto with_cache = shared(RelayStore::open_in_memory(limits(), RelayMode::Public).value(), false,
                           std::move(cache).value());

  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) {
    auto held = with_cache->cache_read([](RelayStore& c) { return c.meta_with_prefix("floor:"); });
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(*held, std::vector{floor});
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  const std::string failed = "a read connection of the descriptor cache could not be opened";
  size_t times = 0;
  for (size_t at = said.find(failed); at != std::string::npos; at = said.find(failed, at + 1)) {
    ++times;
  }
  EXPECT_EQ(times, 1u) << said;
}

TEST_F(StoreWriter, CountersEqualTheStoredRowsAfterAConcurrentMixedRun) {
  auto router = route_table(store_);
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  std::atomic<int64_t> accepted = 0;
  std::atomic<int64_t> delivered = 0;
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string mailbox = "m" + std::to_string(t % 4);
      for (int i = 0; i < kRounds; ++i) {
        proto::EnqueueRequest request;
        request.envelope = envelope(mailbox, "t" + std::to_string(t) + "-" + std::to_string(i),
                                    size_t(16 + 7 * i));
        request.sender_blind_token = kSender;
        std::string body = wire_json::to_json(request);
        for (int repeat = 0; repeat < (i % 3 == 0 ? 2 : 1); ++repeat) {
          auto answer = post_json(*router, "/v1/mailbox/enqueue", body);
          // A repeat finds the held copy (200), or a tombstone when a neighbour acknowledged
          // the first copy in between (409).
          bool expected = answer.status == 202 ||
                          (repeat == 1 && (answer.status == 200 || answer.status == 409));
          EXPECT_TRUE(expected) << answer.status;
          if (answer.status == 202) ++accepted;
        }
        if (i % 4 == 3) {
          proto::PollRequest poll{mailbox, kOwner, {}, 10};
          auto polled = post_json(*router, "/v1/mailbox/poll", wire_json::to_json(poll));
          auto page = wire_json::from_json<std::vector<proto::Envelope>>(polled.body);
          ASSERT_TRUE(page.has_value()) << polled.body;
          proto::AckRequest ack{mailbox, kOwner, {}};
          for (const auto& e : *page) ack.envelope_ids.push_back(e.header.envelope_id);
          auto acked = post_json(*router, "/v1/mailbox/ack", wire_json::to_json(ack));
          auto count = wire_json::from_json<proto::AckResponse>(acked.body);
          ASSERT_TRUE(count.has_value()) << acked.body;
          delivered += count->acked;
        }
        if (t == 0 && i == kRounds / 2) {
          proto::WipeRequest wipe{"m3", kOwner};
          EXPECT_EQ(post_json(*router, "/v1/mailbox/wipe", wire_json::to_json(wipe)).status, 200u);
        }
      }
    });
  }
  threads.clear();
  router.reset();
  auto counters = store_->locked([](RelayStore& s) { return s.accounting().value(); });
  store_.reset();

  EXPECT_EQ(counters.accepted_envelopes, accepted.load());
  EXPECT_EQ(counters.delivered_envelopes, delivered.load());
  EXPECT_EQ(counters.stored_bytes, query("SELECT COALESCE(SUM(size_bytes), 0) FROM envelopes;"));
  EXPECT_EQ(query("SELECT COUNT(*) FROM mailboxes m WHERE total_bytes != (SELECT"
                  " COALESCE(SUM(size_bytes), 0) FROM envelopes e WHERE e.mailbox_id = m.id);"),
            0);
  EXPECT_EQ(query("SELECT COUNT(*) FROM envelope_acks;"), delivered.load());
}

}  // namespace
}  // namespace messenger_relay_server
