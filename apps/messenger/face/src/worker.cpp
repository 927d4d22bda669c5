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

void Worker::resume_registration_confirms(
    const messenger_relay_client::TransportConfig& transport) {
  worker_.resume_registration_confirms(transport);
}
void Worker::registration_register(const messenger_relay_client::TransportConfig& transport,
                                   std::string relay, std::string gateway, std::string network,
                                   bool private_layer, bool ghost_compartment) {
  worker_.registration_register(transport, std::move(relay), std::move(gateway), std::move(network),
                                private_layer, ghost_compartment);
}
void Worker::registration_confirm_again(const messenger_relay_client::TransportConfig& transport,
                                        bool private_layer, bool ghost_compartment,
                                        std::vector<std::string> gateways, std::string network,
                                        std::string txid) {
  worker_.registration_confirm_again(transport, private_layer, ghost_compartment,
                                     std::move(gateways), std::move(network), std::move(txid));
}
void Worker::registration_resolve(const messenger_relay_client::TransportConfig& transport,
                                  std::string gateway, bool by_commitment, std::string key) {
  worker_.registration_resolve(transport, std::move(gateway), by_commitment, std::move(key));
}
void Worker::registration_history(const messenger_relay_client::TransportConfig& transport,
                                  std::string network, std::string gateway) {
  worker_.registration_history(transport, std::move(network), std::move(gateway));
}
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
