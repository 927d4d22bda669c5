#include <filesystem>

#include "app_lib/app_handle.h"
#include "app_lib/app_state.h"
#include "app_lib/blocking_command.h"
#include "app_lib/network_operation.h"
#include "app_lib/payment_password.h"
#include "app_lib/registration/open_payments.h"
#include "app_lib/registration/tavid_claim_commands.h"
#include "app_lib/registration/tavid_lookup_commands.h"
#include "base/clock.h"
#include "base/encoding.h"
#include "base/utf8.h"
#include "messenger_app/face/registration.h"
#include "messenger_onchain_pay/tavid_name/tavid_transactions.h"
#include "tavid_commit_height.h"
#include "tavid_payment.h"

namespace app_lib {
namespace {

namespace tavid_name = messenger_onchain_pay::tavid_name;
namespace pay_client = messenger_onchain_pay::client;
namespace face = messenger_app::face;

// What the reveal reads from the profile, under one lock: the payment's inputs and the ticket.
struct RevealInputs : TicketPaymentInputs {
  TavidTicketRecord ticket;
};

base::Result<RevealInputs, std::string> reveal_inputs(AppState& state,
                                                      std::string_view commitment_hex,
                                                      const std::optional<std::string>& password) {
  auto backend = state.lock();
  TRY(verify_payment_password(*backend, password));
  if (!backend->db) return base::fail(std::string("locked"));
  // The commitment as the interface hands it back, unchanged: another spelling names no ticket.
  auto stored =
      TRY(backend->face().registration().stored_tavid_ticket(*backend->db, commitment_hex));
  if (stored.garbled) return base::fail(std::string("повреждённый commit-тикет"));
  if (!stored.ticket) {
    return base::fail(
        std::string("нет сохранённого commit-тикета для этого имени — сначала выполните commit"));
  }
  return RevealInputs{TRY(ticket_payment_inputs(*backend)), std::move(*stored.ticket)};
}

// The reveal must be in the ticket before it leaves this machine: a reveal whose answer is
// lost is then sent again as the same transaction, never paid a second time.
base::Result<void, std::string> keep_reveal(AppState& state, const RevealInputs& in,
                                            const face::TavidRevealPayment& reveal) {
  auto backend = state.lock();
  if (!backend->is_open_profile(in.profile_dir)) return base::fail(std::string("locked"));
  auto kept = in.wallet->record_tavid_reveal(*backend->db, in.ticket.commitment_hex, reveal);
  if (!kept)
    return base::fail("reveal не записан в commit-тикет, транзакция не отправлена: " +
                      kept.error());
  return base::ok();
}

// Sends the ticket's reveal again, as it was signed, at the price it was signed for: answered
// when sent; nothing when refused, and a new reveal may be signed; an error while it stays
// without a clear answer.
base::Result<std::optional<TavidRevealOut>, std::string> resend_reveal(AppState& state,
                                                                       const RevealInputs& in) {
  const face::TavidRevealPayment& reveal = *in.ticket.reveal;
  SentAgain again = send_again(*in.wallet, in.primary, in.seed, in.network, in.transport,
                               reveal.raw_tx, reveal.txid);
  settle_ticket_payment(state, in.profile_dir, in.ticket.commitment_hex, face::TicketPart::Reveal,
                        again.state, again.error ? pay_client::debug(*again.error) : "");
  if (again.state == face::kSendSent)
    return TavidRevealOut{std::move(again.txid), reveal.price_atoms, reveal.price_height,
                          in.ticket.name};
  if (again.state == face::kSendRefused) return std::optional<TavidRevealOut>();
  return base::fail(tavid_unanswered_words(*again.error, face::TicketPart::Reveal, reveal.txid));
}

}  // namespace

base::Result<TavidRevealOut, std::string> reveal_tavid_name(
    AppState& state, std::string_view commitment_hex, const std::optional<std::string>& password,
    uint64_t confirmed_price_atoms, const PriceWait& wait) {
  auto lease = TRY(begin_network_operation(state));
  RevealInputs in = TRY(reveal_inputs(state, commitment_hex, password));
  if (in.primary.empty() || in.targets.empty())
    return base::fail(std::string(face::kNoGatewayConfigured));
  auto nonce = tavid_from_hex_32(in.ticket.nonce_hex);
  if (!nonce) return base::fail(std::string("повреждённый nonce в тикете"));
  if (const auto& earlier = in.ticket.reveal;
      earlier && earlier->network == in.network && face::sent_again_on_retry(earlier->state))
    if (auto resent = TRY(resend_reveal(state, in))) return std::move(resent).value();

  TavidNamePrice price = TRY(
      tavid_price_for_payment(*in.registration, in.targets, in.ticket.name, in.transport, wait));
  if (price.price_sat > confirmed_price_atoms) {
    return base::fail("цена имени выросла с момента подтверждения: узел называет " +
                      std::to_string(price.price_sat) + " атомов на высоте " +
                      std::to_string(price.price_height) + ", подтверждено " +
                      std::to_string(confirmed_price_atoms) +
                      " — подтвердите новую сумму; ничего не подписано");
  }

  const auto held =
      TRY(recheck_open_payments(state, in.profile_dir, in.seed, in.network, in.transport));
  auto collected = TRY(in.wallet->collect_utxos(in.seed, in.primary, in.transport, in.network));
  // The history is read for every script of the account's coins, held ones included: the
  // commit's may be among them.
  const uint64_t mined_at = TRY(tavid_commit_height(collected, in.ticket.commit_txid));
  const size_t held_back = face::drop_held_coins(collected.utxos, held);
  tavid_name::TavidCommit commit{.confirmation_height = mined_at,
                                 .name = in.ticket.name,
                                 .nonce = *nonce,
                                 .owner_index = in.ticket.owner_index};
  auto reveal = tavid_name::build_tavid_reveal_tx(
      collected.seed.view(), collected.network, collected.utxos, commit, price.price_sat,
      price.current_height, kTavidFeeRate, kTavidChangeIndex);
  if (!reveal) return base::fail(tavid_build_words(reveal.error(), held_back));
  // The builder computes the commitment again from the ticket's name, nonce and owner key: a
  // reveal that proves another commitment than the one committed on chain would pay the price
  // for nothing.
  if (const std::string proven = base::to_hex(reveal->commitment);
      proven != base::ascii_lower(in.ticket.commitment_hex)) {
    return base::fail("reveal не совпадает с commit-тикетом: commitment " + proven + " вместо " +
                      in.ticket.commitment_hex + " — ничего не отправлено");
  }
  face::TavidRevealPayment payment{.txid = reveal->tx.txid,
                                   .raw_tx = reveal->tx.raw_hex,
                                   .spent = face::coin_keys(reveal->tx),
                                   .network = in.network,
                                   .gateway = in.primary,
                                   .signed_at = base::unix_seconds(),
                                   .price_atoms = price.price_sat,
                                   .price_height = price.price_height,
                                   .state = std::string(face::kSendSigned),
                                   .outcome = {}};
  TRY(keep_reveal(state, in, payment));
  return TavidRevealOut{
      TRY(broadcast_ticket_payment(state, in.profile_dir, in.ticket.commitment_hex,
                                   face::TicketPart::Reveal, collected.client, reveal->tx)),
      price.price_sat, price.price_height, std::move(in.ticket.name)};
}

base::Result<TavidRevealOut, std::string> tavid_reveal_name(
    const AppHandle& app, std::string_view commitment_hex,
    const std::optional<std::string>& password, uint64_t confirmed_price_atoms) {
  return on_blocking_pool(app, "tavid_reveal_name", [&](AppState& state) {
    return reveal_tavid_name(state, commitment_hex, password, confirmed_price_atoms);
  });
}

}  // namespace app_lib
