/*
 * Gives callers the registration face, gateway targets and transport of the current session, and
 * records which gateway answered. Without an open store, the targets keep their default and a
 * reported gateway is ignored.
 */
#include "app_lib/profile_gateways.h"

#include "app_lib/app_state.h"
#include "messenger_app/face/registration.h"

namespace app_lib {

ProfileGateways profile_gateways(AppState& state) {
  auto backend = state.lock();
  ProfileGateways gateways;
  gateways.registration = &backend->face().registration();
  if (backend->db) gateways.targets = gateways.registration->gateway_targets(*backend->db);
  gateways.transport = backend->request_transport();
  return gateways;
}

void note_answering_gateway(AppState& state, std::string_view gateway) {
  auto backend = state.lock();
  if (backend->db) backend->face().registration().note_active_gateway(*backend->db, gateway);
}

}  // namespace app_lib
