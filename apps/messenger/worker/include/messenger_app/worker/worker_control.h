// What a messaging worker thread is handed at start besides its channels: the controls it shares
// with its handle (the cancellation flags and the wipe generation), its membership in the
// mailbox refresh budget, the transport policy, the network gate and its fetch cycle. Built by
// the handle's spawn and moved into the thread; the shared parts are thread-safe as their types
// say.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "messenger_app/runtime/cancellation.h"
#include "messenger_app/runtime/mailbox_refresh.h"
#include "messenger_app/runtime/network_activity.h"
#include "messenger_app/worker/data_wipe.h"
#include "messenger_relay_client/transport_config.h"

namespace messenger_store {
class EncryptedDb;
}

namespace messenger_app::runtime {

using messenger_relay_client::TransportConfig;

// The relay a job talks to: its base address and how to reach it.
struct RelayTarget {
  std::string relay;
  TransportConfig transport;
};

// Replaces a job's transport before the job runs (the desktop passes its outbound HTTP rule);
// called on the worker thread with the worker's store.
using TransportPolicy =
    std::function<TransportConfig(messenger_store::EncryptedDb&, const TransportConfig&)>;

struct Job;

// The fetch cycle the worker runs on its own clock: the mail fetch, the group sync and the cover
// traffic, so that when the relays hear from this identity depends on nothing the window does
// (a hidden page's timers are slowed, which would show when a person looks away). When a round
// is due, the first just after the worker's start, the worker asks `round` on its thread, with
// its store and flags, for the round's jobs and queues them as its own; a relay-settings change
// holding the network gate skips the round. `next_delay` draws the wait until the next round.
struct FetchCycle {
  std::function<std::vector<Job>(messenger_store::EncryptedDb&, const CancellationFlags&)> round;
  std::function<std::chrono::milliseconds()> next_delay;
};

// Counts the wipe requests. A request raises it under the mutex and carries the new value in
// its job; the same mutex orders the start of every job against wipe requests.
struct WipeGeneration {
  std::mutex mutex;
  uint64_t value = 0;  // guarded by mutex
};

struct WorkerControl {
  std::shared_ptr<CancellationFlags> flags;  // `stop`, `cancel` and the wipe mask
  std::shared_ptr<WipeGeneration> wipe_generation;
  std::optional<MailboxRefresh> mailbox_refresh;
  TransportPolicy transport_policy;  // empty: jobs keep the transport they carry
  std::optional<NetworkActivity> network_activity;
  WipedQueueDrains wiped_queue_drains;
  std::optional<FetchCycle> fetch_cycle;  // none: the worker fetches only when asked
};

}  // namespace messenger_app::runtime
