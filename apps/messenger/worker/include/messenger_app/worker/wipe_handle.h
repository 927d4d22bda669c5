// What the interface layer needs to wipe an identity's data while its worker is busy: a second
// sender of the worker's jobs, the handle's store and the controls that a wipe request raises.
// Copies of the handle's shared parts, so it stays usable after the worker has gone. Any
// thread; the lock order of a wipe is the store's mutex, then the wipe generation.
#pragma once

#include <memory>

#include "messenger_app/runtime/cancellation.h"
#include "messenger_app/runtime/channel.h"
#include "messenger_app/worker/handle_store.h"
#include "messenger_app/worker/job.h"
#include "messenger_app/worker/worker_control.h"

namespace messenger_app::runtime {

struct WipeHandle {
  Sender<Job> jobs;
  std::shared_ptr<HandleStore> store;
  std::shared_ptr<CancellationFlags> flags;  // `cancel` and the wipe mask
  std::shared_ptr<WipeGeneration> wipe_generation;
};

}  // namespace messenger_app::runtime
