// The relay's process-wide counters and cells: plain atomics, each written by the route or
// task that owns it and read without locks by the metrics route. They start at 0 and are
// never reset. Any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace messenger_relay_server {

struct RelayCounters {
  std::atomic<uint64_t> gc_reclaimed_bytes{0};  // sweeper
  std::atomic<uint64_t> poll_requests{0};       // mailbox poll
  std::atomic<uint64_t> poll_service_micros{0};
  // Peer replication: runs, copies wanted, copies accepted, short runs, retries, peer
  // failures, peers without the mailbox, copies dropped for lack of budget.
  std::array<std::atomic<uint64_t>, 8> replication{};
  std::atomic<uint64_t> announce_enabled{0};
  std::atomic<uint64_t> announce_last_ok{0};
  std::atomic<uint64_t> tip_height{0};
  std::atomic<uint64_t> tip_known{0};
  std::atomic<uint64_t> membership_active{0};
  std::atomic<uint64_t> membership_epoch{0};
  std::atomic<uint64_t> membership_identity_readable{0};
  std::atomic<uint64_t> membership_state{
      0};  // 0 undecided, then 1 DEV_LOCAL, 2 UNLISTED, 3 ROSTER_ACTIVE
  std::atomic<uint64_t> membership_refreshes{0};
  std::atomic<uint64_t> membership_transitions{0};
  std::atomic<uint64_t> roster_remembered{0};
  std::atomic<uint64_t> mirror_running{0};
  std::atomic<uint64_t> mirror_last_ok{0};
  std::atomic<uint64_t> list_expired_refusals{0};
  std::atomic<uint64_t> list_not_yet_valid_refusals{0};
  std::atomic<uint64_t> list_accept_expired_refusals{0};
  std::atomic<uint64_t> list_accept_not_yet_valid_refusals{0};
  std::atomic<uint64_t> list_accept_window_closed_refusals{0};
  std::atomic<uint64_t> list_window_closed_refusals{0};
  std::atomic<int64_t> list_window_until{0};  // end of the unanchored list window; 0: none
  std::atomic<uint64_t> onion_forwarded{0};
  std::atomic<uint64_t> onion_poll_forwarded{0};
  std::atomic<uint64_t> onion_forward_refused{0};
  std::atomic<uint64_t> onion_poll_forward_refused{0};
  // The longest the last descriptor harvest pass held the mail store's writer, in microseconds
  // (only to record its own anchor: the cache has a writer of its own).
  std::atomic<uint64_t> descriptor_lock_max_micros{0};
  // The longest the last descriptor harvest pass held the descriptor cache's writer.
  std::atomic<uint64_t> descriptor_cache_lock_max_micros{0};
};

RelayCounters& counters();

}  // namespace messenger_relay_server
