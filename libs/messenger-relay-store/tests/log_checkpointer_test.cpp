// The log checkpointer moves the writer's log into the main file beside it: the log stays
// bounded under a writer that never pauses, nothing committed is lost on the way, and a durable
// admission still finds its row in the main file when it returns; a harvest that writes many
// descriptor rows waits for the checkpoints between its steps instead of outrunning them, and
// its commits leave the writer's durable writes durable, the log starting over beside its polls;
// its steps written in several holds keep their order.
#include "messenger_relay_store/log_checkpointer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "mail_test_util.h"
#include "messenger_relay_store/peer_descriptors.h"

namespace {

using namespace mail_test;
using messenger_relay_store::LogCheckpointer;

constexpr int64_t kNow = 1'800'000'000;
constexpr size_t kBlobBytes = 3000;  // a few pages of envelope text each
constexpr int kEnvelopesPerBatch = 50;
constexpr int kBatches = 60;  // well past the pages at which the writer catches up itself

// The batches of the relay's writer, back to back: each commits ~200 pages.
void write_batches(RelayStore& store, int batches, const std::string& mailbox) {
  for (int b = 0; b < batches; ++b) {
    MUST(store.begin_batch());
    for (int e = 0; e < kEnvelopesPerBatch; ++e) {
      auto envelope = make_envelope("b" + std::to_string(b) + "-" + std::to_string(e), mailbox,
                                    kBlobBytes, uint8_t(e));
      MUST(store.enqueue_with_contact_gate(envelope, kSender, std::nullopt, {}, kNow));
    }
    MUST(store.commit_batch());
  }
}

int64_t bytes_of(const std::string& path) {
  std::error_code ignored;
  auto size = std::filesystem::file_size(path, ignored);
  return ignored ? 0 : int64_t(size);
}

TEST(LogCheckpointer, KeepsTheLogBoundedBesideAWriterThatNeverPausesAndLosesNothing) {
  FileStore f;
  MUST(f.store().register_mailbox("box", kOwner, kNow));
  auto checkpoints = MUST(LogCheckpointer::start(f.store()));
  write_batches(f.store(), kBatches, "box");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (checkpoints->checkpoints_run() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GT(checkpoints->checkpoints_run(), 0u);
  // At most the pages at which the writer checkpoints itself, and the batch that passed them.
  int64_t frame = f.scalar("PRAGMA page_size;") + 24;
  EXPECT_LE(bytes_of(f.path() + "-wal"), (LogCheckpointer::kCatchUpPages + 400) * frame);
  EXPECT_GT(bytes_of(f.path()), int64_t(kBatches) * kEnvelopesPerBatch * int64_t(kBlobBytes));

  checkpoints.reset();
  EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM envelopes;"), kBatches * kEnvelopesPerBatch);
  EXPECT_EQ(MUST(f.store().accounting()).accepted_envelopes, kBatches * kEnvelopesPerBatch);
  f.expect_bytes_consistent();
}

TEST(LogCheckpointer, ADurableAdmissionFindsItsRowInTheMainFileWhileTheThreadCheckpoints) {
  FileStore f;
  MUST(f.store().register_mailbox("box", kOwner, kNow));
  auto checkpoints = MUST(LogCheckpointer::start(f.store()));
  for (int round = 0; round < 5; ++round) {
    write_batches(f.store(), 6, "box");
    auto envelope = make_envelope("durable-" + std::to_string(round), "box");
    MUST(f.store().enqueue_durable_with_contact_gate(envelope, kSender, std::nullopt, {}, kNow));
    // The main file alone, as it would be found without its log.
    std::string copy = f.path() + ".main-" + std::to_string(round);
    std::filesystem::copy_file(f.path(), copy);
    auto alone = relay_store_test::inspect(copy, std::nullopt);
    EXPECT_EQ(
        relay_store_test::scalar(alone, "SELECT COUNT(*) FROM envelopes WHERE envelope_id = '" +
                                            envelope.header.envelope_id + "';"),
        1)
        << "round " << round;
  }
}

// One harvest step: 64 descriptor rows of 1.4 KB and their 64 floors.
messenger_relay_store::PeerDescriptorWrites harvest_step(int step) {
  messenger_relay_store::PeerDescriptorWrites writes;
  for (int i = 0; i < 64; ++i) {
    const int n = step * 64 + i;
    base::Bytes key(32, 0);
    for (size_t b = 0; b < 4; ++b) key[b] = uint8_t(n >> (8 * b));
    writes.meta.emplace_back("floor-" + std::to_string(n), base::Bytes(8, 1));
    writes.rows.push_back({key, 1, 30000, std::string(1400, char('a' + n % 26))});
  }
  return writes;
}

TEST(LogCheckpointer, AHarvestWaitsForTheCheckpointsAndLeavesTheWriterDurable) {
  FileStore f;
  MUST(f.store().register_mailbox("box", kOwner, kNow));
  auto checkpoints = MUST(LogCheckpointer::start(f.store()));
  using Clock = std::chrono::steady_clock;
  const auto bound = std::chrono::seconds(10);
  auto quiet = Clock::now();
  checkpoints->wait_for_backlog(bound, {});
  EXPECT_LT(Clock::now() - quiet, std::chrono::seconds(1)) << "waited with nothing behind";

  // Mail is polled all the while, as on a relay: each poll a short read beside the writer.
  auto reader = MUST(f.store().open_reader());
  std::jthread polls([&reader](std::stop_token stop) {
    while (!stop.stop_requested()) {
      MUST(reader.peer_descriptor(base::Bytes(32, 0)));
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });

  // Some 25,000 pages in all, many times the backlog a step waits behind: the waits end as the
  // checkpoints run, never at their bound, and the log starts over instead of growing by all
  // the harvest writes.
  constexpr int kSteps = 100;
  const int64_t frame = f.scalar("PRAGMA page_size;") + 24;
  Clock::duration longest{};
  int64_t largest_log = 0;
  for (int step = 0; step < kSteps; ++step) {
    const auto from = Clock::now();
    checkpoints->wait_for_backlog(bound, {});
    longest = std::max(longest, Clock::now() - from);
    MUST(f.store().write_peer_descriptors(harvest_step(step)));
    largest_log = std::max(largest_log, bytes_of(f.path() + "-wal"));
  }
  polls.request_stop();
  EXPECT_LT(longest, bound / 2);
  EXPECT_GT(checkpoints->checkpoints_run(), 0u);
  EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM peer_descriptors;"), kSteps * 64);
  EXPECT_LE(largest_log, (LogCheckpointer::kRestartPages + 1000) * frame);

  // The harvest's commits skip the log's flush; the writer's durable admissions still flush,
  // after a step of its own and after one inside a batch.
  MUST(f.store().enqueue_durable_with_contact_gate(make_envelope("after-step", "box"), kSender,
                                                   std::nullopt, {}, kNow));
  MUST(f.store().begin_batch());
  MUST(f.store().write_peer_descriptors(harvest_step(kSteps)));
  MUST(f.store().commit_batch());
  MUST(f.store().enqueue_durable_with_contact_gate(make_envelope("after-batch", "box"), kSender,
                                                   std::nullopt, {}, kNow));
}

// A step handed over in holds that each end at once after one write (the writer's lock let go
// between them) leaves the store as the whole step in one transaction does: floors, dropped and
// replaced rows in their order, each written row last.
TEST(PeerDescriptorWrites, WrittenInHoldsOfABudgetTheyKeepTheirOrder) {
  auto key = [](uint8_t n) { return base::Bytes(32, n); };
  messenger_relay_store::PeerDescriptorWrites first;
  for (uint8_t n = 1; n <= 3; ++n) first.rows.push_back({key(n), 1, 30000, "old"});
  messenger_relay_store::PeerDescriptorWrites step;
  step.meta = {{"floor-1", base::Bytes(8, 2)}, {"floor-4", base::Bytes(8, 1)}};
  step.dropped = {key(2)};
  step.rows = {{key(1), 2, 30000, "replaced"}, {key(4), 1, 30000, "new"}};

  FileStore whole, in_holds;
  MUST(whole.store().write_peer_descriptors(first));
  MUST(whole.store().write_peer_descriptors(step));
  MUST(in_holds.store().write_peer_descriptors(first));
  size_t holds = 0;
  for (size_t done = 0; done < step.size(); ++holds) {
    const size_t made =
        MUST(in_holds.store().write_peer_descriptors(step, done, std::chrono::microseconds(0)));
    ASSERT_EQ(made, 1u);
    done += made;
  }
  EXPECT_EQ(holds, step.size());
  EXPECT_EQ(MUST(in_holds.store().write_peer_descriptors(step, step.size())), 0u);

  const auto rows = MUST(in_holds.store().peer_descriptors());
  EXPECT_EQ(rows, MUST(whole.store().peer_descriptors()));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].json, "old");  // key 3, untouched
  EXPECT_EQ(rows[1].json, "replaced");
  EXPECT_EQ(rows[2].json, "new");
  EXPECT_EQ(MUST(in_holds.store().meta_with_prefix("floor-")),
            MUST(whole.store().meta_with_prefix("floor-")));
}

}  // namespace
