// The worker's handle over the core's messaging worker, and its start in the program: the main
// loop with every job arm over the program's services, with the drain of the process's
// call-signal inbox when a wipe takes an identity's messages.
#include "messenger_app/face/worker.h"

#include "families.h"
#include "messenger_app/calls/signal_inbox.h"
#include "messenger_app/worker/job_arms.h"
#include "messenger_app/worker/production_services.h"
#include "messenger_app/worker/worker_main.h"

namespace messenger_app::face {

Worker::Worker(std::filesystem::path profile_dir, runtime::MessagingWorker worker)
    : profile_dir_(std::move(profile_dir)), worker_(std::move(worker)) {}

Worker::~Worker() = default;

std::shared_ptr<const CancellationFlags> Worker::stop_flag() const { return worker_.stop_flag(); }
WipeHandle Worker::wipe_handle() const { return worker_.wipe_handle(); }
std::optional<Event> Worker::try_recv() { return worker_.try_recv(); }
void Worker::refresh_mailbox() { worker_.refresh_mailbox(); }

runtime::MessagingWorker& core_worker(Worker& worker) { return worker.worker_; }

std::unique_ptr<Worker> start_core_worker(WorkerStart start) {
  runtime::WorkerPolicies policies{
      .mailbox_refresh = std::move(start.refresh),
      .transport_policy = std::move(start.transport_policy),
      .network_activity = std::move(start.network_activity),
      .wiped_queue_drains = {.call_signals =
                                 [](std::string_view mailbox) {
                                   (void)calls::drain_signals_for(mailbox);
                                 }},
      .fetch_cycle = std::move(start.fetch_cycle),
  };
  auto worker = runtime::MessagingWorker::spawn_with_policies(
      start.profile_dir, start.database_key, start.history_key, std::move(policies),
      runtime::worker_body(runtime::worker_hooks(runtime::production_worker_services())));
  if (!worker) return nullptr;
  return std::make_unique<Worker>(std::move(start.profile_dir), std::move(*worker));
}

}  // namespace messenger_app::face
