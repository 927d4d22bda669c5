/*
 * Keeps one record per message, found by its tag, with one copy per recipient, and turns these
 * records into the figures and lists printed after a run. A message must be reported through
 * sent() first, because the later events ignore a tag they do not know. Reports about the sender's
 * row settle whether a message was accepted, deleted or refused, while seen() tells what each
 * recipient was shown. Times when a client was cut off are kept apart and matched with deliveries
 * only when results are read. The public Tally methods take mutex_, so reports and queries may
 * come from several threads.
 */
#include "rehearsal/tally.h"

#include <algorithm>

#include "messenger_store/chats.h"

namespace rehearsal {

using std::chrono::milliseconds;

// The short rehearsal's test finds this line by its "rehearsal: " start and the " sent, " in it,
// then matches the whole of it with a regular expression, so wording and order must change in both
// places together.
std::string Figures::closing_line() const {
  return "rehearsal: " + std::to_string(sent) + " sent, " + std::to_string(accepted) +
         " accepted by relays, " + std::to_string(delivered) + " delivered, " +
         std::to_string(lost) + " lost, " + std::to_string(duplicated) + " duplicated, " +
         std::to_string(resurrected) + " resurrected, " + std::to_string(never_accepted) +
         " never accepted, p50 " + std::to_string(p50.count()) + " ms, p95 " +
         std::to_string(p95.count()) + " ms, p99 " + std::to_string(p99.count()) + " ms, " +
         std::to_string(waited) + " waited for a client cut off on purpose (longest " +
         std::to_string(waited_longest.count()) + " ms), " +
         std::to_string(files_failed_for_relays) +
         " files failed for a relay killed, cut off or full";
}

bool Figures::clean() const {
  // Asking for at least one delivery keeps a run in which nothing was sent or shown from passing
  // with zero losses. Waits and files that failed for relays do not count against the run.
  return lost == 0 && duplicated == 0 && resurrected == 0 && never_accepted == 0 && delivered > 0;
}

milliseconds percentile(std::vector<milliseconds> values, unsigned p) {
  if (values.empty()) return milliseconds(0);
  std::sort(values.begin(), values.end());
  // Nearest rank in whole numbers: 10 values at p = 95 give (950 + 99) / 100 = 10, the largest
  // value, and p = 50 gives 5, the fifth smallest.
  const size_t rank = (values.size() * p + 99) / 100;  // ceil(n * p / 100)
  // The clamp matters for p = 0, where the rank is 0 and the index would wrap around, and for p
  // above 100, which would read past the end.
  return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

void Tally::sent(const std::string& tag, size_t sender, const std::vector<size_t>& recipients,
                 Clock::time_point at) {
  std::lock_guard lock(mutex_);
  Message& message = messages_[tag];
  message.sender = sender;
  message.at = at;
  // A recipient listed twice gets one copy, and a tag reported again keeps the copies it has along
  // with what was seen of them.
  for (size_t recipient : recipients) message.copies.try_emplace(recipient);
}

namespace {

// settled() treats a message with this status as still open, like one that is sending.
constexpr std::string_view kNoRow = "no row";

}  // namespace

bool accepted_status(std::string_view status) {
  return status == messenger_store::kStatusAcceptedByRelay ||
         status == messenger_store::kStatusDegraded || status == messenger_store::kStatusAcked;
}

void Tally::refused_by_design(std::string_view tag) {
  std::lock_guard lock(mutex_);
  // Marks the message only. Whether the refusal really came out is judged later from its row, by
  // shows_its_refusal().
  if (auto found = messages_.find(tag); found != messages_.end())
    found->second.refused_by_design = true;
}

bool Tally::Message::shows_its_refusal() const {
  return refused_by_design && status == messenger_store::kStatusFailed;
}

void Tally::file(std::string_view tag) {
  std::lock_guard lock(mutex_);
  if (auto found = messages_.find(tag); found != messages_.end()) found->second.file = true;
}

// Picks out files whose failure a relay fault explains. A message accepted at any time is left out
// even if its row later reads failed, since it is then judged by its deliveries.
bool Tally::Message::relay_failed() const {
  // Before a relay that could not be asked for its key read as down, such a file failed as
  // "route-unavailable".
  return file && !refused_by_design && !accepted && status == messenger_store::kStatusFailed &&
         (reason == "relay-unreachable" || reason == "relay-out-of-capacity" ||
          reason == "relay-throttled" || reason == "route-unavailable");
}

bool Tally::Message::has_a_fate() const {
  // A failed row counts only with a reason, so a message that failed silently stays in
  // unaccepted() and in the never_accepted figure.
  return accepted || deleted || may_arrive || shows_its_refusal() ||
         (status == messenger_store::kStatusFailed && !reason.empty());
}

void Tally::sender_row(std::string_view tag, std::string_view status, Clock::time_point at,
                       std::string_view reason) {
  std::lock_guard lock(mutex_);
  auto found = messages_.find(tag);
  // A deleted message is frozen here. As deleted() in turn passes over accepted ones, no message
  // is both accepted and deleted.
  if (found == messages_.end() || found->second.deleted) return;
  Message& message = found->second;
  message.status = std::string(status);
  // An empty reason leaves the earlier one in place; retried() is what clears it.
  if (!reason.empty()) message.reason = std::string(reason);
  // Acceptance sticks and keeps its first time: a row going accepted, failed, accepted stays
  // accepted throughout, with accepted_at from the first report.
  if (accepted_status(status) && !message.accepted) {
    message.accepted = true;
    message.accepted_at = at;
  }
}

void Tally::retried(std::string_view tag) {
  std::lock_guard lock(mutex_);
  auto found = messages_.find(tag);
  if (found == messages_.end()) return;
  // Back to sending, so that settled() waits for the new attempt. The old reason goes too, or a
  // second failure without a reason would seem explained by the first.
  found->second.status = std::string(messenger_store::kStatusSending);
  found->second.reason.clear();
  ++retries_;
}

void Tally::deleted(std::string_view tag) {
  std::lock_guard lock(mutex_);
  auto found = messages_.find(tag);
  // Counted before the checks, so deletions_ also includes deletions of accepted or unknown
  // messages.
  ++deletions_;
  // Once a relay has accepted the message its copies are still owed to the recipients, so a later
  // deletion does not excuse a missing one or make an arrival a resurrection.
  if (found == messages_.end() || found->second.accepted) return;
  found->second.deleted = true;
}

void Tally::deleted_on_this_device(std::string_view tag) {
  std::lock_guard lock(mutex_);
  auto found = messages_.find(tag);
  ++deletions_;
  if (found == messages_.end() || found->second.accepted) return;
  // Weaker than deleted: a copy that shows up counts as delivered, not resurrected, and settled()
  // does not wait for the message.
  found->second.may_arrive = true;
}

std::pair<size_t, size_t> Tally::retries_and_deletions() const {
  std::lock_guard lock(mutex_);
  return {retries_, deletions_};
}

void Tally::seen(std::string_view tag, size_t recipient, size_t copies, Clock::time_point at) {
  std::lock_guard lock(mutex_);
  auto found = messages_.find(tag);
  // Looking and finding nothing is no sighting, so zero copies leave the record untouched.
  if (found == messages_.end() || copies == 0) return;
  auto copy = found->second.copies.find(recipient);
  if (copy == found->second.copies.end()) return;
  if (!copy->second.shown) {
    copy->second.shown = true;
    copy->second.first = at;
  }
  // `copies` is how many the recipient shows at one look, so the maximum is kept, not the sum:
  // looks that find 1, 2 and 1 give 2, and a single copy seen at many looks stays 1.
  copy->second.most = std::max(copy->second.most, copies);
}

void Tally::group_copy(std::string_view tag, size_t recipient, bool held, Clock::time_point at) {
  std::lock_guard lock(mutex_);
  auto found = messages_.find(tag);
  if (found == messages_.end()) return;
  Message& message = found->second;
  message.group = true;
  auto copy = message.copies.find(recipient);
  // A copy no longer held counts as accepted only once sender_row() has accepted the message, so
  // the row must be reported first. The first such report fixes the time.
  if (copy == message.copies.end() || held || !message.accepted || copy->second.accepted) return;
  copy->second.accepted = true;
  copy->second.accepted_at = at;
}

void Tally::away(size_t client, Clock::time_point at) {
  std::lock_guard lock(mutex_);
  std::vector<Spell>& spells = spells_[client];
  // An open spell has its end at the maximum time. A second away() before back() adds nothing, so
  // a client has at most one open spell, the last.
  if (spells.empty() || spells.back().to != Clock::time_point::max())
    spells.push_back({.from = at});
}

void Tally::back(size_t client, Clock::time_point at) {
  std::lock_guard lock(mutex_);
  std::vector<Spell>& spells = spells_[client];
  if (!spells.empty() && spells.back().to == Clock::time_point::max()) spells.back().to = at;
}

// Takes no lock, since figures() and slowest() call it while they hold mutex_. The copy must have
// been shown, because its first sighting closes the interval compared here.
std::optional<size_t> Tally::waited_for(const Message& message, size_t recipient,
                                        const Copy& copy) const {
  // The sender is tried first, so it is the one named when both clients were cut off.
  for (size_t client : {message.sender, recipient}) {
    auto found = spells_.find(client);
    if (found == spells_.end()) continue;
    for (const Spell& spell : found->second)
      if (spell.from < copy.first && spell.to > message.at) return client;
  }
  return std::nullopt;
}

Figures Tally::figures() const {
  std::lock_guard lock(mutex_);
  Figures figures;
  std::vector<milliseconds> latencies;
  for (const auto& [tag, message] : messages_) {
    for (const auto& [recipient, copy] : message.copies) {
      // The unit is the copy, not the message: one accepted message to three recipients, shown to
      // two, adds 3 sent, 3 accepted, 2 delivered and 1 lost.
      ++figures.sent;
      figures.accepted += message.accepted ? 1 : 0;
      figures.never_accepted += message.has_a_fate() ? 0 : 1;
      figures.files_failed_for_relays += message.relay_failed() ? 1 : 0;
      if (copy.shown && message.deleted) {
        ++figures.resurrected;
      } else if (copy.shown) {
        ++figures.delivered;
        const auto took = std::chrono::duration_cast<milliseconds>(copy.first - message.at);
        // Deliveries that overlap a planned cut are kept out of the percentiles, which would
        // otherwise measure the length of the cut.
        if (waited_for(message, recipient, copy)) {
          ++figures.waited;
          figures.waited_longest = std::max(figures.waited_longest, took);
        } else {
          latencies.push_back(took);
        }
      } else if (message.accepted) {
        ++figures.lost;
      }
      // Outside the branches above, so a copy shown twice counts both as delivered and as
      // duplicated.
      figures.duplicated += copy.most > 1 ? 1 : 0;
    }
  }
  figures.p50 = percentile(latencies, 50);
  figures.p95 = percentile(latencies, 95);
  figures.p99 = percentile(std::move(latencies), 99);
  return figures;
}

bool Tally::settled() const {
  std::lock_guard lock(mutex_);
  for (const auto& [tag, message] : messages_) {
    // No arrival is owed for these, and waiting for one could keep the run from ever settling.
    if (message.deleted || message.may_arrive) continue;
    if (message.status == kNoRow || message.status == messenger_store::kStatusSending ||
        message.status == messenger_store::kStatusWaitingForNetwork)
      return false;
    // A failed row needs no more waiting unless the message was accepted earlier; then each
    // recipient must still have been shown it.
    for (const auto& [recipient, copy] : message.copies)
      if (message.accepted && !copy.shown) return false;
  }
  return true;
}

std::vector<std::string> Tally::missing() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  // The same condition as `lost` in figures(), so there is one line for each lost copy.
  for (const auto& [tag, message] : messages_)
    for (const auto& [recipient, copy] : message.copies)
      if (message.accepted && !copy.shown)
        out.push_back(tag + " → client " + std::to_string(recipient));
  return out;
}

std::vector<std::string> Tally::unaccepted() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  // One line per message, while never_accepted counts copies: a message to two recipients without
  // a fate gives one line here and 2 there.
  for (const auto& [tag, message] : messages_)
    if (!message.has_a_fate()) out.push_back(tag + ": " + message.status);
  return out;
}

std::vector<std::string> Tally::failed_with_reason() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  // These messages have a fate and so are absent from unaccepted(). Planned refusals are left out
  // because refused_as_designed() counts them.
  for (const auto& [tag, message] : messages_)
    if (!message.accepted && !message.deleted && !message.refused_by_design &&
        message.status == messenger_store::kStatusFailed && !message.reason.empty())
      out.push_back(tag + ": " + message.reason);
  return out;
}

std::vector<std::string> Tally::resurrected() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [tag, message] : messages_)
    for (const auto& [recipient, copy] : message.copies)
      if (message.deleted && copy.shown)
        out.push_back(tag + " → client " + std::to_string(recipient));
  return out;
}

size_t Tally::refused_as_designed() const {
  std::lock_guard lock(mutex_);
  return size_t(std::count_if(messages_.begin(), messages_.end(),
                              [](const auto& entry) { return entry.second.shows_its_refusal(); }));
}

std::vector<std::string> Tally::refusals_not_shown() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [tag, message] : messages_)
    if (message.refused_by_design && !message.shows_its_refusal())
      out.push_back(tag + ": " + message.status);
  return out;
}

std::vector<std::string> Tally::slowest(size_t most) const {
  std::lock_guard lock(mutex_);
  struct Delivery {
    milliseconds took;
    std::string line;
  };
  std::vector<Delivery> deliveries;
  Clock::time_point first = Clock::time_point::max();
  // The earliest sending is the zero point for "after the first message". With no messages it
  // stays at the maximum, but then the loop below does not use it.
  for (const auto& [tag, message] : messages_) first = std::min(first, message.at);
  for (const auto& [tag, message] : messages_)
    for (const auto& [recipient, copy] : message.copies) {
      if (!copy.shown || message.deleted) continue;
      const auto took = std::chrono::duration_cast<milliseconds>(copy.first - message.at);
      const auto into = std::chrono::duration_cast<milliseconds>(message.at - first);
      std::string line = tag + " → client " + std::to_string(recipient) + " after " +
                         std::to_string(took.count()) + " ms (from client " +
                         std::to_string(message.sender) + ", " + std::to_string(into.count()) +
                         " ms after the first message";
      if (message.accepted)
        line += ", its row accepted after " +
                std::to_string(
                    std::chrono::duration_cast<milliseconds>(message.accepted_at - message.at)
                        .count()) +
                " ms";
      if (message.group)
        line += copy.accepted ? ", this copy accepted after " +
                                    std::to_string(std::chrono::duration_cast<milliseconds>(
                                                       copy.accepted_at - message.at)
                                                       .count()) +
                                    " ms"
                              : std::string(", this copy not seen accepted");
      line += ")";
      if (auto client = waited_for(message, recipient, copy))
        line += ", waited for client " + std::to_string(*client) + " cut off on purpose";
      deliveries.push_back({took, std::move(line)});
    }
  // Longest first, and the stable sort leaves equal times in the order of messages_.
  std::stable_sort(deliveries.begin(), deliveries.end(),
                   [](const Delivery& a, const Delivery& b) { return a.took > b.took; });
  std::vector<std::string> out;
  for (size_t i = 0; i < std::min(most, deliveries.size()); ++i)
    out.push_back(std::move(deliveries[i].line));
  return out;
}

std::vector<std::string> Tally::doubled() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [tag, message] : messages_)
    for (const auto& [recipient, copy] : message.copies)
      if (copy.most > 1)
        out.push_back(tag + " at client " + std::to_string(recipient) + " ×" +
                      std::to_string(copy.most));
  return out;
}

}  // namespace rehearsal
