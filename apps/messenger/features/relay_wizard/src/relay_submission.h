// One relay-operator operation's submissions: each signed transaction journalled before it
// leaves and settled after, and the single-transaction send with its version fallback. Internal
// to the relay wizard's sources; a submitter belongs to one operation on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "messenger_app/relay_wizard/relay_wizard_error.h"
#include "messenger_app/relay_wizard/stake_journal.h"
#include "messenger_onchain_pay/client/pay_client.h"
#include "messenger_onchain_pay/relay_stake/relay_stake.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::relay_wizard {

// The refusal of a transaction that could not be journalled before it went out.
std::string not_recorded_words(std::string_view why);

// The account's coins that the transactions spend ("txid:vout"), leaving out the outputs they
// pass among themselves (the package's child spends its parent).
std::vector<std::string> coins_spent(
    std::initializer_list<const messenger_onchain_pay::SignedTx*> txs);

// One operation's submissions: written before they leave, settled after, nothing written once
// the stop is raised.
class Submitter {
 public:
  Submitter(messenger_store::EncryptedDb& db, std::string_view operation, std::string_view gateway,
            std::string relay_id, std::stop_token stop)
      : db_(db),
        operation_(operation),
        gateway_(gateway),
        relay_id_(std::move(relay_id)),
        stop_(std::move(stop)) {}

  base::Result<void, std::string> record(std::string_view route, std::vector<std::string> txids,
                                         std::vector<std::string> raw_hexes,
                                         std::vector<std::string> spent) {
    if (stop_.stop_requested()) return base::fail(std::string("cancelled"));
    txids_ = txids;
    return record_submission(db_, {.operation = operation_,
                                   .route = std::string(route),
                                   .gateway = gateway_,
                                   .txids = std::move(txids),
                                   .raw_hexes = std::move(raw_hexes),
                                   .relay_id = relay_id_,
                                   .spent = std::move(spent)});
  }
  void settle(std::string_view state, std::string_view detail) {
    if (stop_.stop_requested()) return;
    settle_submission(db_, txids_, state, detail);
  }
  // The state a failed request leaves: a refusal only when the gateway's answer says the
  // transactions did not go out; unknown otherwise.
  void settle_failure(const messenger_onchain_pay::client::ClientError& error,
                      std::string_view detail) {
    settle(error.is_definite_refusal() ? kRefused : kUnanswered, detail);
  }
  messenger_store::EncryptedDb& db() { return db_; }
  const std::stop_token& stop() const { return stop_; }

 private:
  messenger_store::EncryptedDb& db_;
  std::string operation_;
  std::string gateway_;
  std::string relay_id_;
  std::stop_token stop_;
  std::vector<std::string> txids_;
};

// A gateway's refusal of a transaction as the wizard's error.
RelayWizardError tx_of_client(const messenger_onchain_pay::client::ClientError& error);

// The owner outputs a new submission may spend.
struct SpendableCoins {
  std::vector<messenger_onchain_pay::Utxo> utxos;
  size_t held_back = 0;  // dropped as held by open payments
};

// The single-transaction path through the version-fallback sender: version 3 first, version 2
// once more when the node refuses the version. Each signed transaction is journalled before it
// is broadcast; the notes of a fallback go to the TRUC journal once a send is accepted.
using BuildSingle =
    std::function<base::Result<messenger_onchain_pay::SignedTx,
                               messenger_onchain_pay::relay_stake::RelayTxError>(bool version3)>;
base::Result<std::string, RelayWizardError> send_single(
    Submitter& submitter, const messenger_onchain_pay::client::PayClient& client,
    uint64_t stake_sat, const SpendableCoins& coins, const BuildSingle& build);

}  // namespace messenger_app::relay_wizard
