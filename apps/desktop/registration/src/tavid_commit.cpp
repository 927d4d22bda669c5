#include "app_lib/app_handle.h"
#include "app_lib/app_state.h"
#include "app_lib/blocking_command.h"
#include "app_lib/network_operation.h"
#include "app_lib/page_refusal.h"
#include "app_lib/payment_password.h"
#include "app_lib/profile_gateways.h"
#include "app_lib/registration/open_payments.h"
#include "app_lib/registration/tavid_claim_commands.h"
#include "tavid_payment.h"

namespace app_lib {
namespace {

namespace face = messenger_app::face;

// What the commit reads from the profile, under one lock. A profile without a payment account
// is refused before any gateway is asked.
base::Result<TicketPaymentInputs, std::string> commit_inputs(
    AppState& state, const std::optional<std::string>& password) {
  auto backend = state.lock();
  TRY(verify_payment_password(*backend, password));
  if (!backend->db) return base::fail(std::string("locked"));
  TRY(worded(backend->face().wallet().payment_seed(*backend->db)));
  return ticket_payment_inputs(*backend);
}

}  // namespace

base::Result<TavidCommitOut, std::string> commit_tavid_name(
    AppState& state, std::string_view name, const std::optional<std::string>& password) {
  auto lease = TRY(begin_network_operation(state));
  TicketPaymentInputs in = TRY(commit_inputs(state, password));
  if (in.primary.empty()) return base::fail(std::string(face::kNoGatewayConfigured));
  // The price itself is the reveal's; here the gate only decides that the name can be priced.
  const std::string answered =
      TRY(tavid_price_gate(*in.registration, in.targets, name, in.transport)).second;
  note_answering_gateway(state, answered);

  OpenPaymentProfile profile(state, in.profile_dir);
  auto sent = TRY(worded(in.wallet->commit_tavid_name(profile, name, in.network, in.transport)));
  return TavidCommitOut{.txid = std::move(sent.txid),
                        .commitment_hex = std::move(sent.commitment_hex),
                        .name = std::move(sent.name),
                        .owner_index = sent.owner_index};
}

base::Result<TavidCommitOut, std::string> tavid_commit_name(
    const AppHandle& app, std::string_view name, const std::optional<std::string>& password) {
  return on_blocking_pool(app, "tavid_commit_name", [&](AppState& state) {
    return commit_tavid_name(state, name, password);
  });
}

}  // namespace app_lib
