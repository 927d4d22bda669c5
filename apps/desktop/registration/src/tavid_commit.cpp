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
#include "core_crypto/random.h"
#include "messenger_app/registration/gateway_config.h"
#include "messenger_app/registration/gateway_failover.h"
#include "messenger_app/registration/payment_account.h"
#include "messenger_app/wallet/send_recheck.h"
#include "messenger_onchain_pay/tavid_name/tavid_broadcast_error.h"
#include "messenger_onchain_pay/tavid_name/tavid_transactions.h"
#include "messenger_store/kv.h"
#include "messenger_store/store_error.h"

namespace app_lib {
namespace {

namespace registration = messenger_app::registration;
namespace tavid_name = messenger_onchain_pay::tavid_name;
namespace wallet = messenger_app::wallet;

constexpr uint32_t kOwnerIndex = 0;

// What the commit reads from the profile, under one lock.
struct CommitInputs {
  std::filesystem::path profile_dir;
  registration::PaymentSeed seed;
  std::string primary;
  std::vector<std::string> targets;
  std::string network;
  messenger_relay_client::TransportConfig transport;
};

base::Result<CommitInputs, std::string> commit_inputs(AppState& state,
                                                      const std::optional<std::string>& password) {
  auto backend = state.lock();
  TRY(verify_payment_password(*backend, password));
  if (!backend->db) return base::fail(std::string("locked"));
  auto& db = *backend->db;
  return CommitInputs{backend->profile_dir,
                      TRY(registration::payment_seed(db)),
                      registration::load_gateway(db).url,
                      registration::gateway_targets_from_db(db),
                      profile_network(*backend),
                      backend->relay_target().transport};
}

// The ticket must be in the profile before the commit leaves this machine: it holds the only
// copy of the nonce, and a commit whose nonce is lost can never be revealed.
base::Result<void, std::string> keep_ticket(AppState& state, const TavidTicketRecord& ticket) {
  auto backend = state.lock();
  if (!backend->db) return base::fail(std::string("locked"));
  auto stored = messenger_store::put_blob(*backend->db, tavid_ticket_key(ticket.commitment_hex),
                                          base::as_bytes(wire_json::to_json(ticket)));
  if (!stored) {
    return base::fail("commit-тикет не сохранён, транзакция не отправлена: " +
                      messenger_store::debug(stored.error()));
  }
  return base::ok();
}

}  // namespace

base::Result<TavidCommitOut, std::string> commit_tavid_name(
    AppState& state, std::string_view name, const std::optional<std::string>& password) {
  auto lease = TRY(begin_network_operation(state));
  CommitInputs in = TRY(commit_inputs(state, password));
  if (in.primary.empty()) return base::fail(std::string(registration::kNoGatewayConfigured));
  // The price itself is the reveal's; here the gate only decides that the name can be priced.
  const std::string answered = TRY(tavid_price_gate(in.targets, name, in.transport)).second;
  note_answering_gateway(state, answered);

  tavid_name::Nonce nonce{};
  core_crypto::random::generate_random_bytes(nonce);
  const auto held =
      TRY(recheck_open_payments(state, in.profile_dir, in.seed, in.network, in.transport));
  auto collected = TRY(
      registration::collect_payment_utxos_with_seed(in.seed, in.primary, in.transport, in.network));
  const size_t held_back = wallet::drop_held_coins(collected.utxos, held);
  auto commit =
      tavid_name::build_tavid_commit_tx(collected.seed.view(), collected.network, collected.utxos,
                                        name, kOwnerIndex, nonce, kTavidFeeRate, kTavidChangeIndex);
  if (!commit)
    return base::fail(tavid_name::display(tavid_name::TavidBroadcastError(
                          tavid_name::tavid_broadcast_error::Build{commit.error()})) +
                      wallet::held_back_words(held_back));

  TavidTicketRecord ticket{.commitment_hex = tavid_to_hex(commit->commitment),
                           .name = commit->name,
                           .owner_index = commit->owner_index,
                           .nonce_hex = tavid_to_hex(nonce),
                           .commit_txid = commit->tx.txid};
  TRY(keep_ticket(state, ticket));
  auto txid = collected.client.broadcast(commit->tx.raw_hex);
  if (!txid)
    return base::fail(tavid_name::display(
        tavid_name::TavidBroadcastError(tavid_name::tavid_broadcast_error::Gateway{txid.error()})));
  return TavidCommitOut{.txid = std::move(txid).value(),
                        .commitment_hex = std::move(ticket.commitment_hex),
                        .name = std::string(name),
                        .owner_index = kOwnerIndex};
}

base::Result<TavidCommitOut, std::string> tavid_commit_name(
    const AppHandle& app, std::string_view name, const std::optional<std::string>& password) {
  return on_blocking_pool(app, "tavid_commit_name", [&](AppState& state) {
    return commit_tavid_name(state, name, password);
  });
}

}  // namespace app_lib
