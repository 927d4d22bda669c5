/*
 * Builds the table that maps each kind of job to its handler, and the hooks a worker runs with.
 * job_arms passes one table through the add functions in turn, and each installs its own jobs.
 * worker_hooks adds the confirm step, if there is a registration service, and takes its arms from
 * job_arms.
 */
#include "messenger_app/worker/job_arms.h"

#include "arm_support.h"
#include "messenger_app/inbound/dispatch.h"
#include "messenger_app/inbound_handlers/poll_handlers.h"
#include "messenger_app/worker/account_arms.h"
#include "messenger_app/worker/confirm_step.h"
#include "messenger_app/worker/device_mls_arms.h"
#include "messenger_app/worker/registration_arms.h"

namespace messenger_app::runtime {

JobArms job_arms(std::shared_ptr<const WorkerServices> services, ArmSettings settings) {
  // Null services become an empty set, so the dereferences below hold and groups, channels,
  // devices and MLS simply get no arms.
  if (!services) services = std::make_shared<const WorkerServices>();
  const arms::ArmBuild build{
      .services = std::move(services),
      .settings = std::move(settings),
      .handlers = std::make_shared<const messaging::InboundHandlers>(messaging::poll_handlers())};
  JobArms table;
  arms::add_send_arms(table, build);
  arms::add_sync_arms(table, build);
  arms::add_contact_arms(table, build);
  arms::add_group_arms(table, build);
  arms::add_call_arms(table, build);
  const WorkerServices& s = *build.services;
  add_registration_arms(table, {s.registration, s.chain_reads, s.devices});
  add_device_mls_arms(table, s.devices, s.mls);
  add_account_arms(table,
                   {s.registration, s.chain_reads, s.relay_stakes, s.devices, s.own_mailbox});
  return table;
}

WorkerHooks worker_hooks(std::shared_ptr<const WorkerServices> services, ArmSettings settings) {
  if (!services) services = std::make_shared<const WorkerServices>();
  WorkerHooks hooks;
  // Has to come before the next line, which moves the services away.
  if (services->registration) hooks.confirm_step = confirm_step_hook(services->registration);
  hooks.arms = job_arms(std::move(services), std::move(settings));
  return hooks;
}

}  // namespace messenger_app::runtime
