// The process-wide inbox of received call signals: filled by inbound handling of every open
// identity, drained by each identity's worker for its own account mailbox, at most 256 entries
// (a full inbox drops its oldest, whoever it belongs to), never persisted. One mutex, held only
// for the queue operation itself; any thread.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace messenger_app::calls {

inline constexpr size_t kInboxCapacity = 256;

// A signal as its identity's worker receives it.
struct CallSignal {
  std::string chat_id;
  std::string text;
  bool operator==(const CallSignal&) const = default;
};

class SignalInbox {
 public:
  // Appends the entry, first dropping the oldest ones while the inbox is full.
  void push(std::string_view mailbox, std::string_view chat_id, std::string_view text);
  // Every entry of `mailbox` (compared byte for byte), oldest first; they leave the inbox and
  // the others keep their order.
  std::vector<CallSignal> drain(std::string_view mailbox);
  size_t size();

 private:
  struct Entry {
    std::string mailbox;
    CallSignal signal;
  };
  std::mutex mutex_;
  std::deque<Entry> queue_;
};

namespace inbox {
// The one inbox of the process, created empty on first use.
SignalInbox& INBOX();
}  // namespace inbox

// The process inbox's push and drain.
void push_signal(std::string_view mailbox, std::string_view chat_id, std::string_view text);
std::vector<CallSignal> drain_signals_for(std::string_view mailbox);

}  // namespace messenger_app::calls
