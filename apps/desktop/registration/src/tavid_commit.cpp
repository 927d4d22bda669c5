#include <filesystem>

#include "app_lib/app_handle.h"
#include "app_lib/app_state.h"
#include "app_lib/blocking_command.h"
#include "app_lib/network_operation.h"
#include "app_lib/payment_password.h"
#include "app_lib/profile_gateways.h"
#include "app_lib/registration/open_payments.h"
#include "app_lib/registration/tavid_claim_commands.h"
#include "app_lib/registration/tavid_lookup_commands.h"
#include "base/clock.h"
#include "core_crypto/random.h"
#include "messenger_onchain_pay/tavid_name/tavid_transactions.h"
#include "tavid_payment.h"

namespace app_lib {
namespace {

namespace tavid_name = messenger_onchain_pay::tavid_name;
namespace face = messenger_app::face;
namespace pay_client = messenger_onchain_pay::client;

constexpr uint32_t kOwnerIndex = 0;

// What the commit reads from the profile, under one lock.
using CommitInputs = TicketPaymentInputs;

base::Result<CommitInputs, std::string> commit_inputs(AppState& state,
                                                      const std::optional<std::string>& password) {
  auto backend = state.lock();
  TRY(verify_payment_password(*backend, password));
  if (!backend->db) return base::fail(std::string("locked"));
  return ticket_payment_inputs(*backend);
}

// The newest ticket of `name` whose commit was signed here and never answered sent or
// refused: it may be on its way, so committing the name again sends it again rather than a
// new commit with a new nonce and a second fee. Tickets of older builds kept no transaction.
base::Result<std::optional<TavidTicketRecord>, std::string> unsettled_commit(
    AppState& state, const CommitInputs& in, std::string_view name) {
  auto backend = state.lock();
  if (!backend->is_open_profile(in.profile_dir)) return base::fail(std::string("locked"));
  std::optional<TavidTicketRecord> newest;
  for (auto& ticket : TRY(in.wallet->tavid_tickets(*backend->db))) {
    if (ticket.name != name || ticket.network != in.network || ticket.raw_tx.empty() ||
        !face::sent_again_on_retry(ticket.state))
      continue;
    if (!newest || ticket.signed_at >= newest->signed_at) newest = std::move(ticket);
  }
  return newest;
}

// The ticket must be in the profile before the commit leaves this machine: it holds the only
// copy of the nonce (a commit whose nonce is lost can never be revealed) and the transaction a
// commit without a clear answer is sent again as. A profile locked or switched meanwhile has
// nowhere to keep it, so nothing is sent.
base::Result<void, std::string> keep_ticket(AppState& state, const CommitInputs& in,
                                            const TavidTicketRecord& ticket) {
  auto backend = state.lock();
  if (!backend->is_open_profile(in.profile_dir)) return base::fail(std::string("locked"));
  auto stored = in.wallet->put_tavid_ticket(*backend->db, ticket);
  if (!stored)
    return base::fail("commit-тикет не сохранён, транзакция не отправлена: " + stored.error());
  return base::ok();
}

TavidCommitOut committed(const TavidTicketRecord& ticket, std::string txid) {
  return TavidCommitOut{.txid = std::move(txid),
                        .commitment_hex = ticket.commitment_hex,
                        .name = ticket.name,
                        .owner_index = ticket.owner_index};
}

// Sends the ticket's commit again, as it was signed: answered when sent; nothing when refused,
// and a new commit may be signed; an error while it stays without a clear answer.
base::Result<std::optional<TavidCommitOut>, std::string> resend_commit(
    AppState& state, const CommitInputs& in, const TavidTicketRecord& ticket) {
  SentAgain again = send_again(*in.wallet, in.primary, in.seed, in.network, in.transport,
                               ticket.raw_tx, ticket.commit_txid);
  settle_ticket_payment(state, in.profile_dir, ticket.commitment_hex, face::TicketPart::Commit,
                        again.state, again.error ? pay_client::debug(*again.error) : "");
  if (again.state == face::kSendSent) return committed(ticket, std::move(again.txid));
  if (again.state == face::kSendRefused) return std::optional<TavidCommitOut>();
  return base::fail(
      tavid_unanswered_words(*again.error, face::TicketPart::Commit, ticket.commit_txid));
}

}  // namespace

base::Result<TavidCommitOut, std::string> commit_tavid_name(
    AppState& state, std::string_view name, const std::optional<std::string>& password) {
  auto lease = TRY(begin_network_operation(state));
  CommitInputs in = TRY(commit_inputs(state, password));
  if (in.primary.empty()) return base::fail(std::string(face::kNoGatewayConfigured));
  // The price itself is the reveal's; here the gate only decides that the name can be priced.
  const std::string answered =
      TRY(tavid_price_gate(*in.registration, in.targets, name, in.transport)).second;
  note_answering_gateway(state, answered);

  if (auto earlier = TRY(unsettled_commit(state, in, name)))
    if (auto resent = TRY(resend_commit(state, in, *earlier))) return std::move(resent).value();

  tavid_name::Nonce nonce{};
  core_crypto::random::generate_random_bytes(nonce);
  const auto held =
      TRY(recheck_open_payments(state, in.profile_dir, in.seed, in.network, in.transport));
  auto collected = TRY(in.wallet->collect_utxos(in.seed, in.primary, in.transport, in.network));
  const size_t held_back = face::drop_held_coins(collected.utxos, held);
  auto commit =
      tavid_name::build_tavid_commit_tx(collected.seed.view(), collected.network, collected.utxos,
                                        name, kOwnerIndex, nonce, kTavidFeeRate, kTavidChangeIndex);
  if (!commit) return base::fail(tavid_build_words(commit.error(), held_back));

  TavidTicketRecord ticket{.commitment_hex = tavid_to_hex(commit->commitment),
                           .name = commit->name,
                           .owner_index = commit->owner_index,
                           .nonce_hex = tavid_to_hex(nonce),
                           .commit_txid = commit->tx.txid,
                           .raw_tx = commit->tx.raw_hex,
                           .spent = face::coin_keys(commit->tx),
                           .network = in.network,
                           .gateway = in.primary,
                           .signed_at = base::unix_seconds(),
                           .state = std::string(face::kSendSigned),
                           .outcome = {}};
  TRY(keep_ticket(state, in, ticket));
  return committed(ticket, TRY(broadcast_ticket_payment(
                               state, in.profile_dir, ticket.commitment_hex,
                               face::TicketPart::Commit, collected.client, commit->tx)));
}

base::Result<TavidCommitOut, std::string> tavid_commit_name(
    const AppHandle& app, std::string_view name, const std::optional<std::string>& password) {
  return on_blocking_pool(app, "tavid_commit_name", [&](AppState& state) {
    return commit_tavid_name(state, name, password);
  });
}

}  // namespace app_lib
