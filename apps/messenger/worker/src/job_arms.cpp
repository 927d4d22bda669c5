#include "messenger_app/worker/job_arms.h"

#include "arm_support.h"
#include "messenger_app/mail_sync/poll_round.h"

namespace messenger_app::runtime {

JobArms job_arms(std::shared_ptr<const WorkerServices> services, ArmSettings settings) {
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
  return table;
}

}  // namespace messenger_app::runtime
