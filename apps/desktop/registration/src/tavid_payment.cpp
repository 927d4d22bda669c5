#include "tavid_payment.h"

#include "app_lib/app_state.h"
#include "app_lib/page_refusal.h"
#include "app_lib/unlock_steps.h"
#include "base/log.h"
#include "messenger_onchain_pay/tavid_name/tavid_broadcast_error.h"

namespace app_lib {

namespace tavid_name = messenger_onchain_pay::tavid_name;
namespace face = messenger_app::face;
using messenger_app::face::TicketPart;

base::Result<TicketPaymentInputs, std::string> ticket_payment_inputs(Backend& backend) {
  auto& db = *backend.db;
  face::Wallet& wallet = backend.face().wallet();
  face::Registration& registration = backend.face().registration();
  return TicketPaymentInputs{&wallet,
                             &registration,
                             backend.profile_dir,
                             TRY(worded(wallet.payment_seed(db))),
                             registration.load_gateway(db).url,
                             registration.gateway_targets(db),
                             profile_network(backend),
                             backend.relay_target().transport};
}

std::string tavid_build_words(const tavid_name::TavidError& error, size_t held_back) {
  return tavid_name::display(
             tavid_name::TavidBroadcastError(tavid_name::tavid_broadcast_error::Build{error})) +
         face::held_back_words(held_back);
}

std::string tavid_gateway_words(const messenger_onchain_pay::client::ClientError& error) {
  return tavid_name::display(
      tavid_name::TavidBroadcastError(tavid_name::tavid_broadcast_error::Gateway{error}));
}

std::string tavid_unanswered_words(const messenger_onchain_pay::client::ClientError& error,
                                   TicketPart part, std::string_view txid) {
  const bool commit = part == TicketPart::Commit;
  return tavid_gateway_words(error) +
         " — no clear answer from the gateway: " + (commit ? "commit " : "reveal ") +
         std::string(txid) + " may have gone out; it is kept with its coins held back, and " +
         (commit ? "committing" : "revealing") + " this name again sends the same transaction";
}

void settle_ticket_payment(AppState& state, const std::filesystem::path& profile_dir,
                           std::string_view commitment_hex, TicketPart part, std::string_view next,
                           std::string_view outcome) {
  auto backend = state.lock();
  if (!backend->is_open_profile(profile_dir)) return;
  auto settled = backend->face().wallet().settle_tavid_ticket(*backend->db, commitment_hex, part,
                                                              next, outcome);
  if (!settled)
    base::diag("tavid",
               "ticket " + std::string(commitment_hex) + " not settled: " + settled.error());
}

base::Result<std::string, std::string> broadcast_ticket_payment(
    AppState& state, const std::filesystem::path& profile_dir, std::string_view commitment_hex,
    TicketPart part, const messenger_onchain_pay::client::PayClient& client,
    const messenger_onchain_pay::SignedTx& tx) {
  auto sent = client.broadcast(tx.raw_hex);
  const std::string_view next = face::state_after_broadcast(sent);
  settle_ticket_payment(state, profile_dir, commitment_hex, part, next,
                        sent ? std::string() : messenger_onchain_pay::client::debug(sent.error()));
  if (sent) return std::move(sent).value();
  if (next == face::kSendUnanswered)
    return base::fail(tavid_unanswered_words(sent.error(), part, tx.txid));
  return base::fail(tavid_gateway_words(sent.error()));
}

}  // namespace app_lib
