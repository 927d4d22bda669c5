/*
 * Tests the channel's sender and receiver halves and the worker thread built beside it. The
 * channel tests check that queued values stay readable after the senders close, and that an empty
 * queue, a closed one and a vanished receiver give different answers. The worker tests collect
 * what the thread saw through captured locals, and rely on the thread having ended before those
 * locals are read.
 */
#include "messenger_app/runtime/channel.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "messenger_app/runtime/worker_thread.h"

namespace messenger_app::runtime {
namespace {

using namespace std::chrono_literals;

// Asks for the alternative first, since std::get would throw if a value had arrived instead of an
// end.
template <class T>
bool is_end(const std::variant<T, RecvEnd>& got, RecvEnd end) {
  return std::holds_alternative<RecvEnd>(got) && std::get<RecvEnd>(got) == end;
}

TEST(Channel, ManySendersDeliverEverythingThenDisconnect) {
  auto [sender, receiver] = make_channel<int>();
  {
    // The jthreads join when this scope closes, so all 1000 sends are finished before the original
    // sender is destroyed below and the receiver starts counting.
    std::vector<std::jthread> posters;
    for (int t = 0; t < 4; ++t)
      posters.emplace_back([s = sender, t] {
        for (int i = 0; i < 250; ++i) s.send(t * 1000 + i);
      });
  }
  { auto gone = std::move(sender); }
  std::vector<int> got;
  while (auto value = receiver.recv()) got.push_back(*value);
  ASSERT_EQ(got.size(), 1000u);
  // Each sender's values arrive in its own order.
  std::vector<int> last(4, -1);
  // A value encodes its sender and position: 2017 is sender 2's item 17 and must exceed last[2].
  // Starting at -1 lets item 0 pass.
  for (int v : got) {
    EXPECT_GT(v % 1000, last[v / 1000]);
    last[v / 1000] = v % 1000;
  }
  EXPECT_TRUE(is_end(receiver.try_recv(), RecvEnd::Disconnected));
}

TEST(Channel, TryRecvAndTimedReceiveTellEmptyFromDisconnected) {
  auto [sender, receiver] = make_channel<std::string>();
  EXPECT_TRUE(is_end(receiver.try_recv(), RecvEnd::Empty));
  EXPECT_TRUE(is_end(receiver.recv_for(5ms), RecvEnd::Empty));

  std::jthread late([s = sender] {
    std::this_thread::sleep_for(20ms);
    s.send("late");
  });
  auto got = receiver.recv_for(5s);
  ASSERT_TRUE(std::holds_alternative<std::string>(got));
  EXPECT_EQ(std::get<std::string>(got), "late");

  sender.send("queued");
  // Closing refuses new sends but keeps what is queued: "queued" still comes out with a zero
  // timeout, and only then does the receiver report Disconnected.
  sender.close();
  EXPECT_FALSE(sender.send("refused"));
  EXPECT_EQ(std::get<std::string>(receiver.recv_for(0ms)), "queued");
  EXPECT_TRUE(is_end(receiver.recv_for(1s), RecvEnd::Disconnected));
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_channel<std::shared_ptr<int>>();
  auto value = std::make_shared<int>(7);
  ASSERT_TRUE(sender.send(value));
  { auto gone = std::move(receiver); }
  EXPECT_EQ(value.use_count(), 1);  // the queued copy was dropped with the receiver
  EXPECT_FALSE(sender.send(value));
}

TEST(WorkerThread, RunsNamedOnAnEightMebibyteStackAndStopsWhenDropped) {
  std::string name;
  size_t stack = 0;
  auto [started_tx, started_rx] = make_channel<bool>();
  std::atomic<bool> saw_stop{false};
  {
    auto thread = WorkerThread::spawn(kWorkerThreadName, kWorkerStackBytes,
                                      [&, tx = started_tx](std::stop_token stop) {
                                        char buffer[32] = {};
                                        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
                                        name = buffer;
                                        pthread_attr_t attr;
                                        pthread_getattr_np(pthread_self(), &attr);
                                        pthread_attr_getstacksize(&attr, &stack);
                                        pthread_attr_destroy(&attr);
                                        // Sent after name and stack are written, so the test drops
                                        // the thread only once both are filled in.
                                        tx.send(true);
                                        // Runs until a stop is requested, so saw_stop is set only
                                        // if dropping the handle both requests the stop and waits
                                        // for the thread.
                                        while (!stop.stop_requested())
                                          std::this_thread::sleep_for(1ms);
                                        saw_stop = true;
                                      });
    ASSERT_TRUE(thread);
    ASSERT_TRUE(started_rx.recv_for(5s).index() == 0);
  }
  EXPECT_TRUE(saw_stop);
  // Linux keeps 15 characters of a thread name plus the terminator, hence the cut-off last letter.
  EXPECT_EQ(name, "messaging-worke");
  EXPECT_GE(stack, kWorkerStackBytes);
}

TEST(WorkerThread, AnEscapingExceptionEndsOnlyTheThread) {
  ::testing::internal::CaptureStderr();
  {
    auto thread = WorkerThread::spawn("thrower", size_t{1} << 20, [](std::stop_token) {
      throw std::runtime_error("store vanished");
    });
    ASSERT_TRUE(thread);
    thread->join();
    EXPECT_FALSE(thread->joinable());
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[worker] thrower ended by an exception: store vanished\n");
}

}  // namespace
}  // namespace messenger_app::runtime
