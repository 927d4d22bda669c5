/*
 * Gathers the wallet, registration, gateways, network and transport for a ticket payment in one
 * pass over the open profile.
 */
#include "tavid_payment.h"

#include "app_lib/app_state.h"
#include "app_lib/unlock_steps.h"

namespace app_lib {

TicketPaymentInputs ticket_payment_inputs(Backend& backend) {
  // No check is made here: the caller must already have proved the store open, as commit_inputs
  // does.
  auto& db = *backend.db;
  messenger_app::face::Registration& registration = backend.face().registration();
  return TicketPaymentInputs{&backend.face().wallet(),
                             &registration,
                             backend.profile_dir,
                             registration.load_gateway(db).url,
                             registration.gateway_targets(db),
                             profile_network(backend),
                             backend.request_transport()};
}

}  // namespace app_lib
