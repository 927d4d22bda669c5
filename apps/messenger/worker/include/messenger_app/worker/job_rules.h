// How the worker's main loop treats each kind of job: the data it touches (the scope a wipe
// cancels), which kinds are coalesced, served first or allowed while an identity-rotation
// recovery is pending, where a job carries its transport, and the two queues from which the
// loop picks the next job. Stateless rules and a plain value type; the queues belong to the
// worker thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "messenger_app/runtime/cancellation.h"
#include "messenger_app/worker/job.h"

namespace messenger_app::runtime {

namespace job_rules_detail {
template <class T, class V>
struct TagOf;
template <class T, class... Kinds>
struct TagOf<T, std::variant<Kinds...>> {
  static constexpr uint8_t value = [] {
    uint8_t tag = 0;
    (void)((std::is_same_v<T, Kinds> || (++tag, false)) || ...);
    return tag;
  }();
};
}  // namespace job_rules_detail

// The tag of a payload type, e.g. kTagOf<jobs::SendFile> == 4.
template <class T>
inline constexpr uint8_t kTagOf = job_rules_detail::TagOf<T, Job::Kind>::value;

inline constexpr size_t kJobKinds = std::variant_size_v<Job::Kind>;

// The data kinds (kScope* bits) a job of `tag` touches; 0 for jobs that are never cancelled.
uint8_t job_scope(uint8_t tag);
// Sync-all, group sync and cover ping: a second one received while one is queued is dropped.
bool coalesced_on_receipt(uint8_t tag);
// Sends, contact acceptance, group and channel posts: served before the rest of the queue.
bool priority_job(uint8_t tag);
// Mailbox refresh, contact and key acceptance, declining and shutdown.
bool allowed_during_rotation_recovery(uint8_t tag);
// The wipe's choices as kScope* bits.
uint8_t wipe_scope(const jobs::Wipe& wipe);

// The transport the job will use, or nothing for the kinds that carry none (0, 1, 8, 9, 10, 42).
TransportConfig* job_transport(Job& job);
// The (chat id, message id) of a text or file send, one to one or to a group; nothing for
// other jobs.
std::optional<SendRef> send_of(const Job& job);

// The worker's received jobs and the sends rebuilt from the accepted-send journal.
struct JobQueues {
  std::deque<Job> queued;   // in arrival order
  std::deque<Job> resumed;  // served before `queued`, after a wipe

  // Appends a received job, or drops it when it is coalesced and one of its kind is queued.
  void receive(Job job);

  struct Picked {
    std::optional<Job> job;
    std::vector<Job> dropped;  // queued ahead of a picked wipe and touching its data
  };
  // The first wipe (dropping the jobs ahead of it whose scope meets its choices), else the
  // first resumed send, else the first priority job, else the oldest job.
  Picked pick();
};

}  // namespace messenger_app::runtime
