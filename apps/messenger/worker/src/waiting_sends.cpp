/*
 * Holds sends until their due time, unsorted, with one entry at most for each pair of message and
 * contact.
 */
#include "messenger_app/worker/waiting_sends.h"

#include <algorithm>

namespace messenger_app::runtime {

void WaitingSends::wait(jobs::SendMsg job, std::chrono::steady_clock::time_point due) {
  // Waiting again replaces the earlier entry and its due time, so one message is not handed out
  // twice for a contact.
  std::erase_if(waiting_, [&](const WaitingSend& waiting) {
    return waiting.job.message.message_id == job.message.message_id &&
           waiting.job.message.contact_id == job.message.contact_id;
  });
  waiting_.push_back({std::move(job), due});
}

std::vector<jobs::SendMsg> WaitingSends::take_due(std::chrono::steady_clock::time_point now) {
  // Dues 5, 3 and 9 at now 5: 9 stays, and the jobs come back as 3, 5. Equal dues keep their queue
  // order.
  auto due = std::stable_partition(waiting_.begin(), waiting_.end(),
                                   [now](const WaitingSend& waiting) { return waiting.due > now; });
  std::vector<WaitingSend> taken(std::make_move_iterator(due),
                                 std::make_move_iterator(waiting_.end()));
  waiting_.erase(due, waiting_.end());
  std::ranges::stable_sort(taken, {}, &WaitingSend::due);
  std::vector<jobs::SendMsg> jobs;
  for (WaitingSend& waiting : taken) jobs.push_back(std::move(waiting.job));
  return jobs;
}

std::optional<std::chrono::steady_clock::time_point> WaitingSends::next_due() const {
  // ranges::min needs a non-empty range.
  if (waiting_.empty()) return std::nullopt;
  return std::ranges::min(waiting_, {}, &WaitingSend::due).due;
}

}  // namespace messenger_app::runtime
