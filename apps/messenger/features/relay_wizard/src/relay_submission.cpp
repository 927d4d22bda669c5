/*
 * Sends one signed transaction through the version-fallback sender and turns each outcome into the
 * wizard's error or the accepted answer. send_single passes two callbacks that share state: the
 * first signs for the requested version and keeps the result in `built`, the second journals that
 * result, broadcasts it and settles the entry. The second dereferences `built`, so a successful
 * build has to come before each send.
 */
#include "relay_submission.h"

#include <algorithm>
#include <optional>

#include "base/overloaded.h"
#include "base/placeholder.h"
#include "messenger_app/registration/registration_payment.h"
#include "messenger_app/relay_wizard/relay_stake.h"
#include "messenger_app/wallet/held_coins.h"
#include "messenger_onchain_pay/truc/version_policy.h"

namespace messenger_app::relay_wizard {

namespace pay = messenger_onchain_pay;
using pay::client::ClientError;
using pay::client::PayClient;

namespace {

inline constexpr std::string_view kNotRecordedBeforeSend =
    "транзакция не разослана: её не удалось записать в профиль до рассылки ({})";

}  // namespace

std::string not_recorded_words(std::string_view why) {
  return base::with_value(kNotRecordedBeforeSend, why);
}

std::vector<std::string> coins_spent(std::initializer_list<const pay::SignedTx*> txs) {
  std::vector<std::string> coins;
  for (const auto* tx : txs)
    for (const auto& coin : tx->spent) {
      // An input is the account's own coin unless its txid belongs to a transaction in the list.
      // With parent P spending A:0 and child C spending P:1 and B:2, the result is A:0 and B:2;
      // P:1 is left out because P is in the list.
      const bool own = std::any_of(txs.begin(), txs.end(),
                                   [&](const auto* other) { return other->txid == coin.txid; });
      if (!own) coins.push_back(coin.txid + ":" + std::to_string(coin.vout));
    }
  return coins;
}

RelayWizardError tx_of_client(const ClientError& error) {
  // Only an Unavailable gateway makes the error retryable; other client errors are final for the
  // wizard.
  return RelayWizardError::tx(
      {pay::client::debug(error), error.kind() == ClientError::Kind::Unavailable});
}

base::Result<std::string, RelayWizardError> send_single(Submitter& submitter,
                                                        const PayClient& client, uint64_t stake_sat,
                                                        const SpendableCoins& coins,
                                                        const BuildSingle& build) {
  std::optional<pay::SignedTx> built;
  bool unsent_may_retry = false;
  auto sent = pay::truc::send_record_with_fallback_async(
      pay::truc::kTrucVersion,
      [&](uint32_t version) -> base::Result<std::string, std::string> {
        auto signed_tx = build(version == pay::truc::kTrucVersion);
        if (!signed_tx)
          return base::fail(relay_build_words(signed_tx.error(), stake_sat, coins.utxos) +
                            messenger_app::wallet::held_back_words(coins.held_back));
        // Kept whole because the send callback receives only the raw hex, while the journal also
        // needs the txid and the spent coins. A second attempt overwrites the first.
        built = std::move(signed_tx).value();
        return built->raw_hex;
      },
      [&](const std::string& raw_hex) -> pay::truc::SendAttempt {
        // Cleared for each attempt, so a failure to journal the second version cannot inherit the
        // retry flag of the first.
        unsent_may_retry = false;
        auto recorded =
            submitter.record("single", {built->txid}, {raw_hex}, coins_spent({&*built}));
        // Leaving here keeps an unjournalled transaction off the network. A raised stop ends the
        // same way, since record then fails with "cancelled".
        if (!recorded) return pay::truc::send_attempt::Unsent{not_recorded_words(recorded.error())};
        auto broadcast = client.broadcast(raw_hex, submitter.stop());
        if (broadcast) {
          submitter.settle(kAccepted, *broadcast);
          return pay::truc::send_attempt::Accepted{std::move(broadcast).value()};
        }
        std::string words = registration::broadcast_refusal_words(broadcast.error());
        submitter.settle_failure(broadcast.error(), words);
        // The journal state was chosen by is_definite_refusal, the sender's outcome is chosen by
        // kind. Only Rejected is reported as Refused; anything else is Unsent, and may be retried
        // only when the gateway was unavailable.
        if (broadcast.error().kind() == ClientError::Kind::Rejected)
          return pay::truc::send_attempt::Refused{std::move(words)};
        unsent_may_retry = broadcast.error().kind() == ClientError::Kind::Unavailable;
        return pay::truc::send_attempt::Unsent{std::move(words)};
      });
  if (!sent) {
    return base::fail(
        std::visit(base::Overloaded{[](const pay::truc::async_send_error::Build& e) {
                                      return RelayWizardError::tx({e.text, false});
                                    },
                                    [](const pay::truc::async_send_error::Refused& e) {
                                      return RelayWizardError::tx({e.words, false});
                                    },
                                    [&](const pay::truc::async_send_error::Unsent& e) {
                                      return RelayWizardError::tx({e.text, unsent_may_retry});
                                    }},
                   sent.error()));
  }
  // After a stop nothing more is written to the profile, yet the accepted answer is still
  // returned.
  if (!submitter.stop().stop_requested())
    registration::note_truc_journal(submitter.db(), sent->notes);
  return std::move(sent->answer);
}

}  // namespace messenger_app::relay_wizard
