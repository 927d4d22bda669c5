// What the interface layer needs to wipe an identity's data while its worker is busy: a second
// sender of the worker's jobs, the handle's store, the controls that a wipe request raises and
// the drains of the process-wide queues. Copies of the handle's shared parts, so it stays
// usable after the worker has gone. Any thread; the lock order of a wipe is the store's mutex,
// then the wipe generation, then the wipe's outcome slot.
#pragma once

#include <chrono>
#include <memory>

#include "messenger_app/runtime/cancellation.h"
#include "messenger_app/runtime/channel.h"
#include "messenger_app/worker/data_wipe.h"
#include "messenger_app/worker/handle_store.h"
#include "messenger_app/worker/job.h"
#include "messenger_app/worker/worker_control.h"

namespace messenger_app::runtime {

// How long a wipe request waits for the worker's answer before wiping on its own.
inline constexpr std::chrono::milliseconds kWipeReplyWait{500};

struct WipeHandle {
  Sender<Job> jobs;
  std::shared_ptr<HandleStore> store;
  std::shared_ptr<CancellationFlags> flags;  // `cancel` and the wipe mask
  std::shared_ptr<WipeGeneration> wipe_generation;
  WipedQueueDrains wiped_queue_drains;

  // Cancels the running job that touches the chosen data and asks the worker to wipe; when
  // the worker is gone or has not answered within kWipeReplyWait, wipes on the handle's own
  // connection. Either way the store is wiped once per request. "send-store-lock" for a broken
  // store lock, "lock" for a closed store; no choice answers success and posts nothing.
  WipeReply wipe_data(WipeChoice choice) const;
};

}  // namespace messenger_app::runtime
