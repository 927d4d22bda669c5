/*
 * Posts the payment balance and history jobs to the worker. Both commands gather the network and
 * gateway through payment_job under the lock they hold, then hand them to the wallet. Success
 * means the job was posted; its result does not come back through the return value.
 */
#include "app_lib/registration/payment_requests.h"

#include "app_lib/app_state.h"
#include "app_lib/state_root.h"
#include "app_lib/unlock_steps.h"
#include "messenger_app/face/registration.h"

namespace app_lib {
namespace {

namespace face = messenger_app::face;

// The inputs both jobs share; each command moves them out, so a value serves one job.
struct PaymentJob {
  std::string network;
  std::string gateway;
};

// What both jobs are posted with, read under the caller's lock.
base::Result<PaymentJob, std::string> payment_job(Backend& backend) {
  // Also the guard for the callers, which dereference the store and the worker without testing
  // them again.
  if (!backend.worker || !backend.db) return base::fail(std::string("locked"));
  std::string gateway = backend.face().registration().load_gateway(*backend.db).url;
  if (gateway.empty()) return base::fail(std::string(face::kNoGatewayConfigured));
  // A profile whose metadata gives no network uses kPaymentJobDefaultNetwork instead of being
  // refused.
  return PaymentJob{.network = backend.face()
                                   .profiles()
                                   .meta_network(backend.profile_dir)
                                   .value_or(std::string(kPaymentJobDefaultNetwork)),
                    .gateway = std::move(gateway)};
}

}  // namespace

base::Result<void, std::string> request_payment_balance(AppState& state) {
  auto backend = state.lock();
  auto job = TRY(payment_job(*backend));
  backend->face().wallet().payment_balance(*backend->db, *backend->worker, backend->onion_proxy(),
                                           std::move(job.network), std::move(job.gateway));
  return base::ok();
}

base::Result<void, std::string> request_payment_history(AppState& state) {
  auto backend = state.lock();
  auto job = TRY(payment_job(*backend));
  backend->face().wallet().payment_history(*backend->db, *backend->worker, backend->onion_proxy(),
                                           std::move(job.network), std::move(job.gateway));
  return base::ok();
}

}  // namespace app_lib
