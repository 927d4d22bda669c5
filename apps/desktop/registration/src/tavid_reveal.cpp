#include <algorithm>
#include <filesystem>

#include "app_lib/app_handle.h"
#include "app_lib/app_state.h"
#include "app_lib/blocking_command.h"
#include "app_lib/network_operation.h"
#include "app_lib/payment_password.h"
#include "app_lib/registration/history_refusals.h"
#include "app_lib/registration/open_payments.h"
#include "app_lib/registration/tavid_claim_commands.h"
#include "app_lib/registration/tavid_lookup_commands.h"
#include "base/clock.h"
#include "messenger_app/registration/gateway_config.h"
#include "messenger_app/registration/gateway_failover.h"
#include "messenger_app/registration/payment_account.h"
#include "messenger_app/wallet/held_coins.h"
#include "messenger_app/wallet/send_recheck.h"
#include "messenger_onchain_pay/client/history_check.h"
#include "messenger_onchain_pay/tavid_name/tavid_broadcast_error.h"
#include "messenger_onchain_pay/tavid_name/tavid_transactions.h"
#include "messenger_store/kv.h"
#include "messenger_store/store_error.h"
#include "tavid_payment.h"

namespace app_lib {
namespace {

namespace registration = messenger_app::registration;
namespace tavid_name = messenger_onchain_pay::tavid_name;
namespace pay_client = messenger_onchain_pay::client;
namespace wallet = messenger_app::wallet;

constexpr uint32_t kHistoryRows = 200;

struct RevealInputs {
  std::filesystem::path profile_dir;
  TavidTicketRecord ticket;
  registration::PaymentSeed seed;
  std::string primary;
  std::vector<std::string> targets;
  std::string network;
  messenger_relay_client::TransportConfig transport;
};

base::Result<RevealInputs, std::string> reveal_inputs(AppState& state,
                                                      std::string_view commitment_hex,
                                                      const std::optional<std::string>& password) {
  auto backend = state.lock();
  TRY(verify_payment_password(*backend, password));
  if (!backend->db) return base::fail(std::string("locked"));
  auto& db = *backend->db;
  // The key as the interface hands it back, unchanged: another spelling names no ticket.
  auto blob = messenger_store::read_blob(db, tavid_ticket_key(commitment_hex));
  if (!blob) return base::fail(messenger_store::debug(blob.error()));
  if (!*blob) {
    return base::fail(
        std::string("нет сохранённого commit-тикета для этого имени — сначала выполните commit"));
  }
  auto ticket = wire_json::from_json<TavidTicketRecord>(base::ByteView(**blob));
  if (!ticket) return base::fail(std::string("повреждённый commit-тикет"));
  return RevealInputs{backend->profile_dir,
                      std::move(ticket).value(),
                      TRY(registration::payment_seed(db)),
                      registration::load_gateway(db).url,
                      registration::gateway_targets_from_db(db),
                      profile_network(*backend),
                      backend->relay_target().transport};
}

// The mined height of the commit in the payment history of the account's outputs, or the text
// that says it is not mined yet.
base::Result<uint64_t, std::string> commit_height(const registration::CollectedUtxos& collected,
                                                  std::string_view commit_txid) {
  std::vector<std::string> scripts;
  for (const auto& utxo : collected.utxos) scripts.push_back(tavid_to_hex(utxo.script));
  std::sort(scripts.begin(), scripts.end());
  scripts.erase(std::unique(scripts.begin(), scripts.end()), scripts.end());
  auto page = collected.client.fetch_history_checked(scripts, kHistoryRows, 0);
  if (!page) return base::fail(pay_client::debug(page.error()));
  const std::string wanted = pay_client::norm_hex(commit_txid);
  for (const auto& row : page->accepted) {
    if (row.item.height > 0 && pay_client::norm_hex(row.item.txid) == wanted)
      return uint64_t(row.item.height);
  }
  std::string text =
      "commit ещё не подтверждён в цепи — дождитесь его майнинга (≥6 блоков до reveal)";
  if (!page->refused.empty()) {
    text += "; шлюз прислал строк, отвергнутых сверкой: " + std::to_string(page->refused.size()) +
            " — " + history_refusal_summary(page->refused);
  }
  return base::fail(std::move(text));
}

// The reveal must be in the ticket before it leaves this machine: a reveal whose answer is
// lost is then sent again as the same transaction, never paid a second time.
base::Result<void, std::string> keep_reveal(AppState& state, const RevealInputs& in,
                                            const wallet::TavidRevealPayment& reveal) {
  auto backend = state.lock();
  if (!backend->is_open_profile(in.profile_dir))
    return base::fail(std::string("locked"));
  auto kept = wallet::record_tavid_reveal(*backend->db, in.ticket.commitment_hex, reveal);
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
  const wallet::TavidRevealPayment& reveal = *in.ticket.reveal;
  SentAgain again =
      send_again(in.primary, in.seed, in.network, in.transport, reveal.raw_tx, reveal.txid);
  settle_ticket_payment(state, in.profile_dir, in.ticket.commitment_hex, wallet::TicketPart::Reveal,
                        again.state, again.error ? pay_client::debug(*again.error) : "");
  if (again.state == wallet::kSendSent)
    return TavidRevealOut{std::move(again.txid), reveal.price_atoms, reveal.price_height,
                          in.ticket.name};
  if (again.state == wallet::kSendRefused) return std::optional<TavidRevealOut>();
  return base::fail(tavid_unanswered_words(*again.error, wallet::TicketPart::Reveal, reveal.txid));
}

}  // namespace

base::Result<TavidRevealOut, std::string> reveal_tavid_name(
    AppState& state, std::string_view commitment_hex, const std::optional<std::string>& password,
    uint64_t confirmed_price_atoms, const PriceWait& wait) {
  auto lease = TRY(begin_network_operation(state));
  RevealInputs in = TRY(reveal_inputs(state, commitment_hex, password));
  if (in.primary.empty() || in.targets.empty())
    return base::fail(std::string(registration::kNoGatewayConfigured));
  auto nonce = tavid_from_hex_32(in.ticket.nonce_hex);
  if (!nonce) return base::fail(std::string("повреждённый nonce в тикете"));
  if (const auto& earlier = in.ticket.reveal;
      earlier && earlier->network == in.network && wallet::sent_again_on_retry(earlier->state))
    if (auto resent = TRY(resend_reveal(state, in))) return std::move(resent).value();

  TavidNamePrice price =
      TRY(tavid_price_for_payment(in.targets, in.ticket.name, in.transport, wait));
  if (price.price_sat > confirmed_price_atoms) {
    return base::fail("цена имени выросла с момента подтверждения: узел называет " +
                      std::to_string(price.price_sat) + " атомов на высоте " +
                      std::to_string(price.price_height) + ", подтверждено " +
                      std::to_string(confirmed_price_atoms) +
                      " — подтвердите новую сумму; ничего не подписано");
  }

  const auto held =
      TRY(recheck_open_payments(state, in.profile_dir, in.seed, in.network, in.transport));
  auto collected = TRY(
      registration::collect_payment_utxos_with_seed(in.seed, in.primary, in.transport, in.network));
  // The history is read for every script of the account's coins, held ones included: the
  // commit's may be among them.
  const uint64_t mined_at = TRY(commit_height(collected, in.ticket.commit_txid));
  const size_t held_back = wallet::drop_held_coins(collected.utxos, held);
  tavid_name::TavidCommit commit{.confirmation_height = mined_at,
                                 .name = in.ticket.name,
                                 .nonce = *nonce,
                                 .owner_index = in.ticket.owner_index};
  auto reveal = tavid_name::build_tavid_reveal_tx(
      collected.seed.view(), collected.network, collected.utxos, commit, price.price_sat,
      price.current_height, kTavidFeeRate, kTavidChangeIndex);
  if (!reveal)
    return base::fail(tavid_name::display(tavid_name::TavidBroadcastError(
                          tavid_name::tavid_broadcast_error::Build{reveal.error()})) +
                      wallet::held_back_words(held_back));
  wallet::TavidRevealPayment payment{.txid = reveal->tx.txid,
                                     .raw_tx = reveal->tx.raw_hex,
                                     .spent = wallet::coin_keys(reveal->tx),
                                     .network = in.network,
                                     .gateway = in.primary,
                                     .signed_at = base::unix_seconds(),
                                     .price_atoms = price.price_sat,
                                     .price_height = price.price_height,
                                     .state = std::string(wallet::kSendSigned),
                                     .outcome = {}};
  TRY(keep_reveal(state, in, payment));
  return TavidRevealOut{
      TRY(broadcast_ticket_payment(state, in.profile_dir, in.ticket.commitment_hex,
                                   wallet::TicketPart::Reveal, collected.client, reveal->tx)),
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
