/*
 * Exercises the inbox on local instances for capacity, eviction and separation of mailboxes, then
 * the free functions on the process-wide inbox from several threads. The threaded test uses
 * mailbox names of its own and empties both, so it leaves nothing behind in the shared instance
 * when it passes.
 */
#include "messenger_app/calls/signal_inbox.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace messenger_app::calls {
namespace {

TEST(SignalInbox, AFullInboxKeepsTheNewest256InOrder) {
  SignalInbox inbox;
  // 300 pushes into 256 places drop the first 44, s0 to s43, so the drained list starts at s44.
  for (int i = 0; i < 300; ++i) inbox.push("mb:a", "chat", "s" + std::to_string(i));
  EXPECT_EQ(inbox.size(), kInboxCapacity);
  const std::vector<CallSignal> drained = inbox.drain("mb:a");
  ASSERT_EQ(drained.size(), 256u);
  for (size_t i = 0; i < drained.size(); ++i)
    EXPECT_EQ(drained[i].text, "s" + std::to_string(44 + i)) << i;
  EXPECT_EQ(inbox.size(), 0u);
}

TEST(SignalInbox, TheOldestEntryGoesWhoeverItBelongsTo) {
  SignalInbox inbox;
  inbox.push("mb:b", "chat-b", "first");
  // After 255 of these pushes the inbox is exactly full; the 256th evicts "first", though it
  // belongs to the other mailbox.
  for (int i = 0; i < 256; ++i) inbox.push("mb:a", "chat-a", "a");
  EXPECT_TRUE(inbox.drain("mb:b").empty());
  EXPECT_EQ(inbox.drain("mb:a").size(), 256u);
}

TEST(SignalInbox, MailboxesDrainSeparatelyAndExactly) {
  SignalInbox inbox;
  inbox.push("mb:a", "chat-1", "a1");
  inbox.push("mb:b", "chat-2", "b1");
  inbox.push("mb:a", "chat-3", "a2");
  // The trailing space makes this a different mailbox.
  inbox.push("mb:a ", "chat-4", "not a");
  inbox.push("mb:b", "chat-2", "b2");

  EXPECT_TRUE(inbox.drain("mb:c").empty());
  EXPECT_EQ(inbox.size(), 5u) << "an empty drain changes nothing";
  EXPECT_EQ(inbox.drain("mb:a"), (std::vector<CallSignal>{{"chat-1", "a1"}, {"chat-3", "a2"}}));
  EXPECT_EQ(inbox.drain("mb:b"), (std::vector<CallSignal>{{"chat-2", "b1"}, {"chat-2", "b2"}}));
  EXPECT_EQ(inbox.drain("mb:a "), (std::vector<CallSignal>{{"chat-4", "not a"}}));
  EXPECT_TRUE(inbox.drain("mb:a").empty());
}

// Inbound handling of two identities pushes while their workers drain: nothing is lost or
// doubled, and each worker sees only its own signals in the order they were pushed.
TEST(SignalInbox, ThreadsPushAndDrainTheProcessInbox) {
  // Both mailboxes together push 200 signals, below the capacity of 256, so nothing is evicted
  // however the threads are scheduled.
  constexpr int kEach = 100;
  // Touched by drain_a alone until the block ends; the jthread destructors join there, so the
  // reads below need no lock.
  std::vector<CallSignal> seen_a;
  {
    std::jthread push_a([] {
      for (int i = 0; i < kEach; ++i) push_signal("mb:thread-a", "chat", std::to_string(i));
    });
    std::jthread push_b([] {
      for (int i = 0; i < kEach; ++i) push_signal("mb:thread-b", "chat", std::to_string(i));
    });
    std::jthread drain_a([&] {
      while (seen_a.size() < size_t(kEach)) {
        for (CallSignal& s : drain_signals_for("mb:thread-a")) seen_a.push_back(std::move(s));
      }
    });
  }
  ASSERT_EQ(seen_a.size(), size_t(kEach));
  for (int i = 0; i < kEach; ++i) EXPECT_EQ(seen_a[i].text, std::to_string(i));
  EXPECT_EQ(drain_signals_for("mb:thread-b").size(), size_t(kEach));
}

}  // namespace
}  // namespace messenger_app::calls
