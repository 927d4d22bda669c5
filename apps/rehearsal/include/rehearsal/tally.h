// The rehearsal's account of its messages: each message sent, to whom, when, whether its sender
// saw the relays accept it, and when each recipient's message list first showed it and how many
// times. A message to a group counts once for each recipient. Guarded by its own mutex; any
// thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace rehearsal {

// Whether a sender's row in `status` shows its message accepted by the relays.
bool accepted_status(std::string_view status);

using Clock = std::chrono::steady_clock;

struct Figures {
  size_t sent = 0;
  size_t accepted = 0;
  size_t delivered = 0;
  size_t lost = 0;        // accepted and not delivered
  size_t duplicated = 0;  // shown more than once
  std::chrono::milliseconds p50{0};
  std::chrono::milliseconds p99{0};

  // "rehearsal: S sent, A accepted by relays, D delivered, L lost, U duplicated, p50 X ms, p99 Y ms"
  std::string closing_line() const;
  bool operator==(const Figures&) const = default;
};

// The nearest-rank percentile `p` (0 < p <= 100) of `values`; 0 for none.
std::chrono::milliseconds percentile(std::vector<std::chrono::milliseconds> values, unsigned p);

class Tally {
 public:
  // A message with a tag of its own that `sender` handed to send_message for `recipients`.
  void sent(const std::string& tag, size_t sender, const std::vector<size_t>& recipients,
            Clock::time_point at);
  // The sender's room refuses this message by design (a privacy room uploads no file): its
  // row must end "Failed", which the person sees, and it is counted apart from the failures.
  void refused_by_design(std::string_view tag);
  // Its sender's list showed its row in `status`; "AcceptedByRelay", "Degraded" and "Acked" say
  // the relays accepted it.
  void sender_row(std::string_view tag, std::string_view status);
  // One look at `recipient`'s message lists found `copies` rows of the message.
  void seen(std::string_view tag, size_t recipient, size_t copies, Clock::time_point at);

  Figures figures() const;
  // Every message's sender row seen and out of "Sending", and every accepted one shown to each
  // of its recipients.
  bool settled() const;
  // The accepted messages some recipient has not been shown: "tag → recipient" each.
  std::vector<std::string> missing() const;
  // The messages shown more than once: "tag at recipient ×copies" each.
  std::vector<std::string> doubled() const;
  // The messages never seen accepted, but for those refused by design whose row reads
  // "Failed": "tag: <last status of its sender's row>" each.
  std::vector<std::string> unaccepted() const;
  // How many messages refused by design show their "Failed" row; those that do not (no row, or
  // another state): "tag: <status>" each.
  size_t refused_as_designed() const;
  std::vector<std::string> refusals_not_shown() const;

 private:
  struct Copy {
    bool shown = false;
    Clock::time_point first{};
    size_t most = 0;  // the most rows one look found
  };
  struct Message {
    size_t sender = 0;
    Clock::time_point at{};
    bool accepted = false;
    bool refused_by_design = false;
    std::string status = "no row";  // its sender's row, last seen
    std::map<size_t, Copy> copies;  // by recipient

    bool shows_its_refusal() const;
  };

  mutable std::mutex mutex_;
  std::map<std::string, Message, std::less<>> messages_;  // by tag; guarded by mutex_
};

}  // namespace rehearsal
