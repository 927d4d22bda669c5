// The worker's table of job arms: every kind that has one, each turning its job into raced
// calls of the subsystems (directly, or through the services bundle) and into events. Built
// once per worker; the arms run on the worker thread.
#pragma once

#include <memory>

#include "messenger_app/worker/send_jitter.h"
#include "messenger_app/worker/send_retry.h"
#include "messenger_app/worker/worker_main.h"
#include "messenger_app/worker/worker_services.h"

namespace messenger_app::runtime {

struct ArmSettings {
  JitterSource jitter = JitterSource::system();  // the pause before sends
  SendRetrySchedule send_retry;                  // the waits of a text waiting for the network
};

JobArms job_arms(std::shared_ptr<const WorkerServices> services, ArmSettings settings = {});

// The arms and, with a registration service, the check of due pending confirmations.
WorkerHooks worker_hooks(std::shared_ptr<const WorkerServices> services, ArmSettings settings = {});

}  // namespace messenger_app::runtime
