#include "app_lib/registration/wallet_send.h"

#include <filesystem>
#include <set>
#include <vector>

#include "app_lib/app_state.h"
#include "app_lib/network_operation.h"
#include "app_lib/payment_password.h"
#include "app_lib/registration/open_payments.h"
#include "app_lib/unlock_steps.h"
#include "base/clock.h"
#include "base/log.h"
#include "messenger_app/face/registration.h"
#include "messenger_onchain_pay/transactions.h"

namespace app_lib {
namespace {

namespace face = messenger_app::face;
namespace client = messenger_onchain_pay::client;

// The command's error for a payment that may have gone out: never worded as a refusal, so it
// is not paid a second time.
std::string unanswered_words(const client::ClientError& error, std::string_view txid) {
  return client::debug(error) + " — no clear answer from the gateway: payment " +
         std::string(txid) +
         " may have gone out; it is kept, its coins are not spent again, and the wallet checks "
         "it again when it is next opened";
}

}  // namespace

base::Result<WalletSendResult, std::string> wallet_send(
    AppState& state, std::string_view recipient, uint64_t amount_sat, uint64_t fee_sat,
    const std::optional<std::string>& password) {
  auto lease = TRY(begin_network_operation(state));
  std::optional<face::PaymentSeed> seed;
  std::string gateway, network;
  messenger_relay_client::TransportConfig transport;
  std::filesystem::path profile_dir;
  face::Wallet* wallet = nullptr;
  {
    auto backend = state.lock();
    TRY(verify_payment_password(*backend, password));
    if (!backend->db) return base::fail(std::string("locked"));
    wallet = &backend->face().wallet();
    seed = TRY(wallet->payment_seed(*backend->db));
    gateway = backend->face().registration().load_gateway(*backend->db).url;
    network = profile_network(*backend);
    transport = backend->relay_target().transport;
    profile_dir = backend->profile_dir;
  }
  if (gateway.empty()) return base::fail(std::string(face::kNoGatewayConfigured));

  const auto held = TRY(recheck_open_payments(state, profile_dir, *seed, network, transport));
  auto collected = TRY(wallet->collect_utxos(*seed, gateway, transport, network));
  const size_t held_back = face::drop_held_coins(collected.utxos, held);
  auto signed_tx = messenger_onchain_pay::build_transfer_tx(
      seed->view(), collected.network, recipient,
      {.amount = amount_sat, .fee = fee_sat, .utxos = collected.utxos});
  if (!signed_tx)
    return base::fail(messenger_onchain_pay::display(signed_tx.error()) +
                      face::held_back_words(held_back));

  face::SendRecord record{.txid = signed_tx->txid,
                          .raw_tx = signed_tx->raw_hex,
                          .recipient = std::string(recipient),
                          .amount_sat = amount_sat,
                          .fee_sat = fee_sat,
                          .network = network,
                          .gateway = gateway,
                          .spent = face::coin_keys(*signed_tx),
                          .signed_at = base::unix_seconds()};
  {
    // The payment is written down before it can leave; a profile locked or switched meanwhile
    // has nowhere to write it, so nothing is broadcast.
    auto backend = state.lock();
    if (!backend->is_open_profile(profile_dir)) return base::fail(std::string("locked"));
    TRY(wallet->record_signed_send(*backend->db, record));
  }

  auto sent = collected.client.broadcast(signed_tx->raw_hex);
  {
    auto backend = state.lock();
    // A settlement that cannot be written (or a profile locked meanwhile) leaves the record
    // "signed": still known, only not settled; the gateway's answer is reported all the same.
    if (backend->is_open_profile(profile_dir)) {
      auto settled =
          wallet->settle_send(*backend->db, record.txid, face::state_after_broadcast(sent),
                              sent ? std::string_view(*sent) : std::string_view(),
                              sent ? std::string() : client::debug(sent.error()));
      if (!settled)
        base::diag("wallet", "payment " + record.txid + " not settled: " + settled.error());
    }
  }
  if (!sent) {
    if (face::state_after_broadcast(sent) == face::kSendUnanswered)
      return base::fail(unanswered_words(sent.error(), record.txid));
    return base::fail(client::debug(sent.error()));
  }
  return WalletSendResult{.txid = std::move(*sent), .amount_sat = amount_sat, .fee_sat = fee_sat};
}

}  // namespace app_lib
