/*
 * Audits the payment history of the profile's seed against its primary gateway. The command takes
 * a network lease, copies its inputs under the AppState lock and releases it, then calls the
 * audit, which needs no AppState.
 */
#include "app_lib/registration/payment_history_audit.h"

#include "app_lib/app_state.h"
#include "app_lib/network_operation.h"
#include "app_lib/page_refusal.h"
#include "app_lib/unlock_steps.h"
#include "messenger_app/face/registration.h"

namespace app_lib {

namespace face = messenger_app::face;

// Takes everything as arguments, so a caller with its own stop token can run it without the
// session lock.
base::Result<face::PaymentHistoryAudit, std::string> audit_payment_history(
    face::Wallet& wallet, const face::PaymentSeed& seed, std::string_view primary_gateway,
    std::string_view network_label, const messenger_app::face::TransportConfig& transport,
    std::optional<uint32_t> limit, std::stop_token stop) {
  return worded(wallet.audit_payment_history(seed, primary_gateway, network_label, transport, limit,
                                             std::move(stop)));
}

base::Result<face::PaymentHistoryAudit, std::string> payment_history_audit(
    AppState& state, std::optional<uint32_t> limit) {
  auto lease = TRY(begin_network_operation(state));
  // Optional because the seed is read inside the locked block but used after it.
  std::optional<face::PaymentSeed> seed;
  std::string primary, network;
  messenger_app::face::TransportConfig transport;
  face::Wallet* wallet = nullptr;
  {
    auto backend = state.lock();
    if (!backend->db) return base::fail(std::string("locked"));
    wallet = &backend->face().wallet();
    seed = TRY(worded(wallet->payment_seed(*backend->db)));
    primary = backend->face().registration().load_gateway(*backend->db).url;
    network = profile_network(*backend);
    transport = backend->request_transport();
  }
  // Dereferencing the seed holds here: a failed read has already returned from the block. No stop
  // token is passed.
  return audit_payment_history(*wallet, *seed, primary, network, transport, limit);
}

}  // namespace app_lib
