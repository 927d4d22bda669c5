// The services bundle of a worker in the program: attachments, groups and channels over their
// real subsystems. Any thread builds it; the services run on the worker thread.
#pragma once

#include <memory>

#include "messenger_app/worker/worker_services.h"

namespace messenger_app::runtime {

std::shared_ptr<const WorkerServices> production_worker_services();

}  // namespace messenger_app::runtime
