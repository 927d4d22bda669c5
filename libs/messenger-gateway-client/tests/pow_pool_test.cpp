// The proof-of-work pool on real threads: names and the first workers only, results in input
// order, an answer of nothing, workers that ended, a wait stopped or dropped mid-batch (each
// worker finishes at most the input in hand, and the batch is freed), and the pool's end.
#include "messenger_gateway_client/pow_pool.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace messenger_gateway_client::pow_pool;
using namespace std::chrono_literals;

// Polls `done` every few milliseconds for up to five seconds.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last look after the final sleep, so a condition that came true during it still counts.
  return done();
}

// Input i has its own hash, height and nonce: number 5 gets first hash byte 5, height 105 and
// nonce 35. The byte would repeat from 256 inputs on.
std::vector<PowInput> inputs(size_t count) {
  std::vector<PowInput> out(count);
  for (size_t i = 0; i < count; ++i) out[i] = {Hash32{static_cast<uint8_t>(i)}, 100 + i, 7 * i};
  return out;
}

// Puts the low bytes of height and nonce into the last bytes of the two hashes, so an answer
// placed in the wrong slot is noticed.
PowOutput answer_of(const Hash32& hash, uint64_t height, uint64_t nonce) {
  PowOutput out{hash, hash};
  out.mix_hash[31] = static_cast<uint8_t>(height);
  out.final_hash[31] = static_cast<uint8_t>(nonce);
  return out;
}

std::string thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Holds each caller until `count` distinct threads are inside (or a time-out), recording names.
struct Rendezvous {
  std::mutex mutex;
  std::condition_variable all_in;
  // A set, so a thread that calls twice still counts once.
  std::set<std::string> names;
  size_t count;

  explicit Rendezvous(size_t n) : count(n) {}
  // The returned function points back to this object, which must therefore outlive the batch.
  ProofOfWork function() {
    return [this](uint64_t height, const Hash32& hash, uint64_t nonce) {
      std::unique_lock lock(mutex);
      names.insert(thread_name());
      all_in.notify_all();
      // A held worker cannot take a second input, so four inputs need four workers. The time-out
      // makes a missing worker fail the name check instead of hanging the test.
      all_in.wait_for(lock, 5s, [&] { return names.size() >= count; });
      return std::optional<PowOutput>(answer_of(hash, height, nonce));
    };
  }
};

struct Pool {
  // Shared with the pool so that the counters can still be read after the pool is gone. It is
  // declared first because the pool's initializer uses it.
  std::shared_ptr<PowWorkers> workers = std::make_shared<PowWorkers>();
  std::optional<PowPool> pool;
  explicit Pool(unsigned threads) : pool(PowPool::spawn(threads, workers)) {}
};

TEST(PowPool, FourThreadsAreNamedFromZero) {
  Pool p(4);
  ASSERT_TRUE(p.pool);
  EXPECT_EQ(p.pool->threads(), 4u);
  EXPECT_EQ(p.workers->live, 4u);
  Rendezvous meet(4);
  // The default stop token can never be stopped, so this waits for the batch itself.
  auto result = p.pool->submit(meet.function(), inputs(4)).take({});
  ASSERT_TRUE(result);
  EXPECT_EQ(meet.names, (std::set<std::string>{"kawpow-walk-0", "kawpow-walk-1", "kawpow-walk-2",
                                                "kawpow-walk-3"}));
}

TEST(PowPool, ThreeInputsGoToTheFirstThreeWorkers) {
  Pool p(4);
  Rendezvous meet(3);
  const auto result = p.pool->submit(meet.function(), inputs(3)).take({});
  ASSERT_TRUE(result);
  EXPECT_EQ(meet.names,
            (std::set<std::string>{"kawpow-walk-0", "kawpow-walk-1", "kawpow-walk-2"}));
  // Counts inputs, not threads; the fourth worker adds nothing.
  EXPECT_EQ(p.workers->done, 3u);
}

TEST(PowPool, SlotsComeBackInInputOrder) {
  Pool p(3);
  const ProofOfWork pow = [](uint64_t height, const Hash32& hash, uint64_t nonce) {
    if (height == 105) return std::optional<PowOutput>{};  // an answer of nothing
    return std::optional<PowOutput>(answer_of(hash, height, nonce));
  };
  const auto given = inputs(40);
  const auto result = p.pool->submit(pow, given).take({});
  ASSERT_TRUE(result);
  ASSERT_EQ(result->size(), given.size());
  for (size_t i = 0; i < given.size(); ++i) {
    const auto& [input, slot] = (*result)[i];
    EXPECT_EQ(input, given[i]);
    // State and output are separate: an input whose function answered nothing is still Computed,
    // with an empty output, and is counted in done below.
    EXPECT_EQ(slot.state, Slot::State::Computed);
    if (input.height == 105) {
      EXPECT_FALSE(slot.output);
    } else {
      EXPECT_EQ(slot.output, answer_of(input.header_hash, input.height, input.nonce));
    }
  }
  EXPECT_EQ(p.workers->done, 40u);

  const auto empty = p.pool->submit(pow, {}).take({});  // no worker involved
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(p.workers->done, 40u);
}

// A throwing function ends its worker. With two workers and six inputs, two throws leave nobody to
// take the rest, so take must return with the slots Pending instead of waiting for them.
TEST(PowPool, WorkersThatEndedCountAsDoneAtOnce) {
  Pool p(2);
  const ProofOfWork throws = [](uint64_t, const Hash32&, uint64_t) -> std::optional<PowOutput> {
    throw std::runtime_error("worker dies");
  };
  auto first = p.pool->submit(throws, inputs(6)).take({});
  ASSERT_TRUE(first);
  for (const auto& [input, slot] : *first) EXPECT_EQ(slot.state, Slot::State::Pending);
  // Both workers must be gone before the next submit, or one of them might still compute
  // something.
  ASSERT_TRUE(eventually([&] { return p.workers->live == 0; }));

  const ProofOfWork fine = [](uint64_t h, const Hash32& hash, uint64_t n) {
    return std::optional<PowOutput>(answer_of(hash, h, n));
  };
  const auto second = p.pool->submit(fine, inputs(5)).take({});
  ASSERT_TRUE(second);
  ASSERT_EQ(second->size(), 5u);
  for (const auto& [input, slot] : *second) EXPECT_EQ(slot.state, Slot::State::Pending);
}

// A function that holds every caller at a gate, and tells when its batch has been freed.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened_cv;
  bool opened = false;
  // The flag is set under the lock, so a caller that arrives after the notification sees it and
  // does not wait.
  void open() {
    std::lock_guard lock(mutex);
    opened = true;
    opened_cv.notify_all();
  }
  ProofOfWork function(const std::shared_ptr<int>& token) {
    // The function holds a copy of the token, so the token lives until the last copy of the
    // function is destroyed.
    return [this, token](uint64_t h, const Hash32& hash, uint64_t n) {
      std::unique_lock lock(mutex);
      opened_cv.wait_for(lock, 5s, [&] { return opened; });
      return std::optional<PowOutput>(answer_of(hash, h, n));
    };
  }
};

TEST(PowPool, AWaitStoppedOrDroppedMidBatchCancelsIt) {
  for (bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "dropped" : "stopped");
    Pool p(2);
    Gate gate;
    auto token = std::make_shared<int>(0);
    const std::weak_ptr<int> batch_alive = token;
    std::optional<BatchWait> wait = p.pool->submit(gate.function(token), inputs(100));
    // Gives up the test's own reference; from here only the batch keeps the token alive.
    token.reset();
    // Each worker must hold one input before the cancel, otherwise the count of two below would
    // not be certain.
    ASSERT_TRUE(eventually([&] { return p.workers->in_progress == 2; }));
    if (drop) {
      wait.reset();
    } else {
      std::stop_source stop;
      // The delay gives take time to begin waiting, so the stop normally reaches it mid-wait.
      std::jthread stopper([&] {
        std::this_thread::sleep_for(20ms);
        stop.request_stop();
      });
      EXPECT_FALSE(wait->take(stop.get_token()));
    }
    // Opened only after the cancel: the two held inputs finish and the other 98 must not start.
    gate.open();
    ASSERT_TRUE(eventually([&] { return p.workers->in_progress == 0; }));
    EXPECT_EQ(p.workers->done, 2u);  // the inputs in hand, no more
    // Lets go of the stopped wait as well; in the dropped case it is already empty.
    wait.reset();
    EXPECT_TRUE(eventually([&] { return batch_alive.expired(); }));
  }
}

TEST(PowPool, WorkersEndWhenThePoolIsDropped) {
  Pool p(3);
  EXPECT_EQ(p.workers->live, 3u);
  p.pool.reset();
  // Polled because workers may still be ending when the reset returns.
  EXPECT_TRUE(eventually([&] { return p.workers->live == 0; }));
  EXPECT_FALSE(PowPool::spawn(0, p.workers));
}

}  // namespace
