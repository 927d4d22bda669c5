// The rehearsal's account of its messages: each message sent, to whom, when, whether its sender
// saw the relays accept it, whether the sender deleted it before any relay did or saw it fail
// with a reason, and when each recipient's message list first showed it and how many times. A
// message sent again by Retry stays one message. A message to a group counts once for each
// recipient. It also keeps when a client was cut off on purpose (its own network down, its
// program killed): a copy whose sender or recipient was away at some moment between its send and
// its showing waited for that person by design, so its time is counted apart from the others'
// rather than in their percentiles. Guarded by its own mutex; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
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
  size_t lost = 0;         // accepted and not delivered
  size_t duplicated = 0;   // shown more than once
  size_t resurrected = 0;  // deleted before any relay accepted it, and delivered all the same
  // Neither accepted nor shown "Failed" with a reason by the end, but for the refusals by
  // design, which are counted apart (Tally::refused_as_designed).
  size_t never_accepted = 0;
  // Files not refused by design that ended "Failed" for a relay killed, cut off or full
  // (Tally::relay_failed): a fate, but one that the sender's program should have waited out.
  size_t files_failed_for_relays = 0;
  // Over the delivered copies but those that waited for a client cut off on purpose.
  std::chrono::milliseconds p50{0};
  std::chrono::milliseconds p95{0};
  std::chrono::milliseconds p99{0};
  // Delivered copies whose sender or recipient was cut off on purpose on the way, and the
  // longest time one of them took.
  size_t waited = 0;
  std::chrono::milliseconds waited_longest{0};

  // "rehearsal: S sent, A accepted by relays, D delivered, L lost, U duplicated, R resurrected,
  // N never accepted, p50 X ms, p95 V ms, p99 Y ms, W waited for a client cut off on purpose
  // (longest Z ms), F files failed for a relay killed, cut off or full"
  std::string closing_line() const;
  // Nothing lost, shown twice, resurrected or left without a fate, and something delivered.
  bool clean() const;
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
  // The message is a file (or voice note).
  void file(std::string_view tag);
  // Its sender's list showed its row in `status`; "AcceptedByRelay", "Degraded" and "Acked" say
  // the relays accepted it; `at` is when the list was read. `reason` is what the row or its
  // failure said, if anything.
  void sender_row(std::string_view tag, std::string_view status, Clock::time_point at,
                  std::string_view reason = {});
  // The sender pressed Retry on its failed row: the same message is on its way again.
  void retried(std::string_view tag);
  // The sender deleted its failed row; from then on it must reach nobody, unless a relay had
  // taken it already.
  void deleted(std::string_view tag);
  // The sender deleted its failed or waiting row and was told that only this device's copy
  // went: an attempt may have reached a relay unanswered, so the message may still arrive, once.
  void deleted_on_this_device(std::string_view tag);
  // A group message, whose sender's row reads accepted once a relay took any member's copy: at
  // a look at `at` its sender held the copy for `recipient` to send again (no relay took it), or
  // did not. The first look that finds the row accepted and the copy not held is when this
  // recipient's copy was seen accepted.
  void group_copy(std::string_view tag, size_t recipient, bool held, Clock::time_point at);
  // One look at `recipient`'s message lists found `copies` rows of the message.
  void seen(std::string_view tag, size_t recipient, size_t copies, Clock::time_point at);
  // `client` is cut off on purpose from `at` until it is back.
  void away(size_t client, Clock::time_point at);
  void back(size_t client, Clock::time_point at);

  Figures figures() const;
  // Every message's sender row seen and neither "Sending" nor waiting for the network (but for
  // those deleted), and every accepted one shown to each of its recipients.
  bool settled() const;
  // The accepted messages some recipient has not been shown: "tag → recipient" each.
  std::vector<std::string> missing() const;
  // The messages shown more than once: "tag at recipient ×copies" each.
  std::vector<std::string> doubled() const;
  // The messages never seen accepted and left without a fate: not deleted, no row "Failed" with
  // a reason, no refusal by design: "tag: <last status of its sender's row>" each.
  std::vector<std::string> unaccepted() const;
  // The messages never accepted whose row ended "Failed" with its reason: "tag: reason" each.
  std::vector<std::string> failed_with_reason() const;
  // The messages deleted before any relay took them that some recipient was shown all the same:
  // "tag → client K" each.
  std::vector<std::string> resurrected() const;
  // How many messages refused by design show their "Failed" row; those that do not (no row, or
  // another state): "tag: <status>" each.
  size_t refused_as_designed() const;
  // How often Retry was pressed, and how many failed rows were deleted.
  std::pair<size_t, size_t> retries_and_deletions() const;
  std::vector<std::string> refusals_not_shown() const;
  // The `most` slowest deliveries, slowest first: "tag → client K after N ms (from client S, T ms
  // after the first message, its row accepted after A ms)", the row's part only once it was seen
  // accepted (which tells a slow send from a slow fetch), for a group message followed by ", this
  // copy accepted after C ms" or ", this copy not seen accepted", with ", waited for client J cut
  // off on purpose" where that is why.
  std::vector<std::string> slowest(size_t most) const;

 private:
  struct Copy {
    bool shown = false;
    Clock::time_point first{};
    size_t most = 0;  // the most rows one look found
    bool accepted = false;            // a group message's copy, seen taken by a relay
    Clock::time_point accepted_at{};  // the first look that saw it so
  };
  struct Message {
    size_t sender = 0;
    Clock::time_point at{};
    bool accepted = false;
    Clock::time_point accepted_at{};  // the first look that saw it accepted
    bool refused_by_design = false;
    bool file = false;
    bool group = false;             // its copies' acceptance is seen one by one (group_copy)
    bool deleted = false;           // by its sender, before any relay took it
    bool may_arrive = false;        // deleted from the sender's device only, never seen accepted
    std::string status = "no row";  // its sender's row, last seen
    std::string reason;             // what its failed row said, last seen
    std::map<size_t, Copy> copies;  // by recipient

    bool shows_its_refusal() const;
    // Accepted, deleted (from this device only too), refused by design, or "Failed" with a
    // reason.
    bool has_a_fate() const;
    // A file not refused by design whose row ended "Failed" for a relay that did not answer
    // or was full.
    bool relay_failed() const;
  };

  // A time a client was cut off on purpose; `to` is max while it lasts.
  struct Spell {
    Clock::time_point from{};
    Clock::time_point to = Clock::time_point::max();
  };
  // The client cut off on purpose at some moment between the message's send and the copy's
  // showing: its sender, else its recipient, else nothing.
  std::optional<size_t> waited_for(const Message& message, size_t recipient,
                                   const Copy& copy) const;

  mutable std::mutex mutex_;
  std::map<std::string, Message, std::less<>> messages_;  // by tag; guarded by mutex_
  std::map<size_t, std::vector<Spell>> spells_;           // by client; guarded by mutex_
  size_t retries_ = 0;                                    // guarded by mutex_
  size_t deletions_ = 0;                                  // guarded by mutex_
};

}  // namespace rehearsal
