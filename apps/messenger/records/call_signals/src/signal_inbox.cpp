/*
 * Keeps the signals of all mailboxes in one deque under one mutex, and serves a mailbox by
 * rebuilding that deque without its entries.
 */
#include "messenger_app/calls/signal_inbox.h"

namespace messenger_app::calls {

void SignalInbox::push(std::string_view mailbox, std::string_view chat_id, std::string_view text) {
  // The strings are copied before the lock is taken, so other threads do not wait for these
  // copies.
  Entry entry{std::string(mailbox), {std::string(chat_id), std::string(text)}};
  std::lock_guard lock(mutex_);
  while (queue_.size() >= kInboxCapacity) queue_.pop_front();
  queue_.push_back(std::move(entry));
}

std::vector<CallSignal> SignalInbox::drain(std::string_view mailbox) {
  std::vector<CallSignal> drained;
  std::deque<Entry> kept;
  std::lock_guard lock(mutex_);
  for (Entry& entry : queue_) {
    if (entry.mailbox == mailbox) {
      drained.push_back(std::move(entry.signal));
    } else {
      kept.push_back(std::move(entry));
    }
  }
  // By now every entry has been moved out of the old queue, so the survivors must replace it
  // before the lock goes.
  queue_ = std::move(kept);
  return drained;
}

size_t SignalInbox::size() {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

SignalInbox& inbox::INBOX() {
  static SignalInbox instance;
  return instance;
}

void push_signal(std::string_view mailbox, std::string_view chat_id, std::string_view text) {
  inbox::INBOX().push(mailbox, chat_id, text);
}

std::vector<CallSignal> drain_signals_for(std::string_view mailbox) {
  return inbox::INBOX().drain(mailbox);
}

}  // namespace messenger_app::calls
