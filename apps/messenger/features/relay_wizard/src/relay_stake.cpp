/*
 * Pays for a relay's stake or its deregistration through one gateway, or through several in turn.
 * Each attempt reads the operator's data from the store, checks the relay against the gateway's
 * list, fetches the owner's coins and looks in the journal for an earlier submission before it
 * builds anything. A stake goes out as a parent and child package, with a single transaction as
 * the fallback, while a deregistration goes out as a single transaction from the start. The
 * journal in the store is the state shared between attempts: it keeps a repeated call or the next
 * gateway from paying twice. That protection depends on the order of the steps.
 */
#include "messenger_app/relay_wizard/relay_stake.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "base/encoding.h"
#include "base/utf8.h"
#include "messenger_app/first_contact/gateway_pins.h"
#include "messenger_app/registration/payment_account.h"
#include "messenger_app/relay_wizard/owner_outputs.h"
#include "messenger_app/relay_wizard/relay_binding.h"
#include "messenger_app/relay_wizard/relay_status.h"
#include "messenger_app/relay_wizard/stake_journal.h"
#include "messenger_app/relay_wizard/wizard_failover.h"
#include "messenger_app/wallet/held_coins.h"
#include "messenger_onchain_pay/relay_stake/relay_binding_code.h"
#include "messenger_onchain_pay/relay_stake/relay_stake.h"
#include "messenger_onchain_pay/truc/version_policy.h"
#include "relay_submission.h"

namespace messenger_app::relay_wizard {

namespace pay = messenger_onchain_pay;
namespace relay_stake = messenger_onchain_pay::relay_stake;
using messenger_relay_client::TransportConfig;
using pay::client::ClientError;
using pay::client::PayClient;

namespace {

// Tests against the room left above b, so nothing wraps: with b = 10, an a larger than the maximum
// minus 10 gives the maximum.
uint64_t add_saturating(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

// What every stake and deregistration attempt reads first, in this order.
struct Operator {
  // Taken from the saved binding code; its hex form is the key under which the journal and the
  // relay list are searched.
  relay_stake::RelayId relay_id{};
  pay::PayNetwork network{};
  registration::PaymentSeed seed;
  // Derived from the payment seed for this network, not read from the store.
  relay_stake::KeyHash owner_key_hash{};
  // What the gateway's relay list is matched against to tell whether a relay is this operator's.
  std::string payout_address;
  messenger_gateway_client::GatewayClient chain;
};

// Failures of the store or the seed are marked not retryable, which ends the failover: the next
// gateway would meet the same local data. Only building the gateway client yields a Gateway
// failure, whose own retryable flag decides whether the next one is tried.
base::Result<Operator, RelayWizardError> operator_of(std::string_view gateway,
                                                     std::string_view network_label,
                                                     messenger_store::EncryptedDb& db,
                                                     const TransportConfig& transport) {
  if (base::trim(gateway).empty()) return base::fail(RelayWizardError::no_gateway());
  auto code = saved_binding_code(db);
  if (!code) return base::fail(RelayWizardError::no_binding());
  // The saved code parsed a moment ago; a refusal here can only be the parser's own change.
  auto binding = relay_stake::RelayBindingCode::parse(*code);
  if (!binding)
    return base::fail(RelayWizardError::bad_binding(relay_stake::display(binding.error())));
  const pay::PayNetwork network = TRY(pay_network(network_label));
  auto seed = registration::payment_seed(db);
  if (!seed) return base::fail(RelayWizardError::tx({seed.error(), false}));
  auto owner = relay_stake::owner_key_hash_for_seed(seed->view(), network);
  if (!owner) return base::fail(RelayWizardError::tx({pay::debug(owner.error()), false}));
  auto payout = registration::payment_receive_address(db, network_label);
  if (!payout) return base::fail(RelayWizardError::tx({payout.error(), false}));
  auto chain = first_contact::gateway_client(gateway, transport);
  if (!chain) return base::fail(RelayWizardError::gateway(gateway_failure(chain.error())));
  return Operator{binding->relay_pubkey,     network,
                  std::move(seed).value(),   *owner,
                  std::move(payout).value(), std::move(chain).value()};
}

// The outpoint of the relay's current stake, which neither operation spends.
std::optional<Outpoint> stake_outpoint(const std::optional<OnchainRelay>& relay) {
  // An empty transaction id means the list gave no stake output for the relay, so there is nothing
  // to exclude from the coins.
  if (!relay || relay->stake_txid.empty()) return std::nullopt;
  return Outpoint{relay->stake_txid, relay->stake_vout};
}

// A submission for this relay that may already be on its way is not paid again: an accepted
// one is answered with its transaction, any other is refused as pending. A journal that does
// not read pays nothing.
base::Result<std::optional<std::string>, RelayWizardError> earlier_submission(
    messenger_store::EncryptedDb& db, std::string_view operation, const Operator& op,
    const std::vector<pay::Utxo>& utxos) {
  auto journal = stake_journal(db);
  if (!journal)
    return base::fail(RelayWizardError::tx({not_recorded_words(journal.error()), false}));
  auto pending = pending_submission(*journal, operation, base::to_hex(op.relay_id), utxos);
  if (!pending) return std::optional<std::string>();
  // stake_and_broadcast records a package with the parent first, so the front id is the one a
  // fresh success would have returned. The id is empty when the entry names no transaction.
  const std::string txid = pending->txids.empty() ? std::string() : pending->txids.front();
  // Answering with the accepted transaction makes a repeated call harmless: the caller gets an id
  // as if it had just been sent, and no coin is spent.
  if (pending->state == kAccepted) return std::optional<std::string>(txid);
  return base::fail(RelayWizardError::submission_pending(operation, txid, pending->state));
}

// The coins left once nothing of the relay's is pending: its submissions the gateway shows
// nothing of are released first, then the coins that open payments of every kind (wallet
// payments, TavID commits, other submissions) still hold are dropped.
base::Result<SpendableCoins, RelayWizardError> spendable_coins(messenger_store::EncryptedDb& db,
                                                               const Operator& op,
                                                               std::vector<pay::Utxo> utxos) {
  // Must run before the drop below: a submission still open there would keep its coins out of the
  // list. It also needs the full list, which the drop then shortens in place.
  release_unseen_submissions(db, base::to_hex(op.relay_id), utxos);
  auto held_back = messenger_app::wallet::drop_coins_of_open_payments(db, utxos);
  if (!held_back)
    return base::fail(RelayWizardError::tx({not_recorded_words(held_back.error()), false}));
  return SpendableCoins{std::move(utxos), *held_back};
}

}  // namespace

// Only a shortage of funds gets the wizard's own figures; other build errors keep the builder's
// text. The need is the stake plus kStakeFeeVbytes, which amounts to a fee of 1 sat per vbyte.
// With a need of 100,500 and 100,000 offered the shortage is 500; when the coins cover the need it
// is 0, as the unsigned subtraction would otherwise wrap.
std::string relay_build_words(const relay_stake::RelayTxError& error, uint64_t stake_sat,
                              const std::vector<pay::Utxo>& offered) {
  const auto* payment = std::get_if<relay_stake::relay_tx_error::Pay>(&error);
  if (payment && std::holds_alternative<pay::pay_error::InsufficientFunds>(payment->error)) {
    const uint64_t need = add_saturating(stake_sat, kStakeFeeVbytes);
    const uint64_t have = total_value(offered);
    return RelayWizardError::insufficient_funds(need, have, need > have ? need - have : 0).text;
  }
  return relay_stake::display(error);
}

// Joins the package's overall message with one part for each refused transaction, for example
// "message · txid: error". With no refusals the message stands alone.
std::string package_refusal_words(const relay_stake::PackageOutcome& outcome) {
  std::string out = outcome.package_msg;
  for (const auto& [txid, error] : outcome.refusals()) out += " · " + txid + ": " + error;
  return out;
}

// Returns the id of the transaction that carries the stake: the parent's for a package, else the
// single transaction's. The checks that need no coins come first, so a missing stake amount, a
// near epoch boundary or an already active relay ends the attempt before any output is fetched or
// anything is written to the journal.
base::Result<std::string, RelayWizardError> stake_and_broadcast(std::string_view gateway,
                                                                std::string_view network_label,
                                                                messenger_store::EncryptedDb& db,
                                                                const TransportConfig& transport,
                                                                std::stop_token stop) {
  Operator op = TRY(operator_of(gateway, network_label, db, transport));
  auto params = op.chain.network_params(stop);
  if (!params) return base::fail(RelayWizardError::gateway(gateway_failure(params.error())));
  auto stake = params->relay_registration_stake_sat();
  if (!stake) return base::fail(RelayWizardError::min_stake_unknown(stake.error()));
  const EpochWindow epoch = TRY(epoch_window(*params));
  // This refusal ends the failover too, since it is neither a gateway nor a transaction failure.
  if (epoch.too_close()) {
    return base::fail(RelayWizardError::epoch_boundary_near(epoch.blocks_left, epoch.margin,
                                                            epoch.boundary_height));
  }
  auto list = op.chain.network_relays(stop);
  if (!list) return base::fail(RelayWizardError::gateway(gateway_failure(list.error())));
  const std::optional<OnchainRelay> mine = find_my_relay(*list, op.payout_address);
  // Only an active relay stops the stake. One that is listed in another state passes, and its
  // stake output is excluded from the coins below.
  if (mine && mine->is_active()) return base::fail(RelayWizardError::already_staked());

  const std::vector<pay::Utxo> owned = TRY(fetch_owner_utxos(
      op.seed.view(), network_label, gateway, transport, stake_outpoint(mine), stop));
  // Comes before spendable_coins, so that a submission still pending ends the attempt before any
  // journal entry is released or coin chosen. It is given the whole owned list, not the reduced
  // one.
  if (auto earlier = TRY(earlier_submission(db, "stake", op, owned))) return *earlier;
  const SpendableCoins coins = TRY(spendable_coins(db, op, owned));
  // Refers into coins and is captured by reference in the builder below, so coins must outlive the
  // send_single call.
  const std::vector<pay::Utxo>& utxos = coins.utxos;
  const PayClient client = TRY(pay_client(gateway, transport, network_label));
  Submitter submitter(db, "stake", base::trim(gateway), base::to_hex(op.relay_id), stop);

  auto package = relay_stake::build_relay_stake_package_with_version(
      op.seed.view(), op.network, utxos, op.relay_id, op.owner_key_hash, *stake, *stake, 0,
      std::nullopt, kPackageChildFeeRatePerKvb, true);
  // A package that cannot be built is not reported here: control falls through to the single
  // transaction, and its outcome becomes the result.
  if (package) {
    std::vector<std::string> txids{package->parent.txid, package->child.txid};
    // The journal entry is written before the package leaves. If the answer is lost or the program
    // stops in between, the next attempt still finds the submission and does not pay again. When
    // the entry cannot be written, nothing is sent.
    auto recorded = submitter.record("package", txids, package->raw_hexes(),
                                     coins_spent({&package->parent, &package->child}));
    if (!recorded)
      return base::fail(RelayWizardError::tx({not_recorded_words(recorded.error()), false}));
    auto verdict = client.submit_package(package->raw_hexes(), stop);
    if (verdict) {
      // Only this exact word counts as acceptance; any other message from the gateway is settled
      // as a refusal, even when no single transaction is named.
      if (verdict->package_msg == "success") {
        submitter.settle(kAccepted, verdict->package_msg);
        return package->parent.txid;
      }
      std::string words = package_refusal_words(*verdict);
      submitter.settle(kRefused, words);
      // The node has judged the package itself, so this kind ends the failover instead of offering
      // it to the next gateway.
      return base::fail(RelayWizardError::package_refused(words));
    }
    const ClientError& error = verdict.error();
    // Settled before the status is examined, so the package's entry is closed off on every failure
    // path, including the 404 that goes on to record a second submission.
    submitter.settle_failure(error, pay::client::debug(error));
    // Only a gateway without the package route (404) gets the stake as one transaction.
    if (error.kind() != ClientError::Kind::Status || error.status_code() != 404)
      return base::fail(tx_of_client(error));
  }

  // The builder is passed as a callback because send_single chooses the transaction version. The
  // inputs and amounts are the same for either choice.
  return send_single(submitter, client, *stake, coins, [&](bool version3) {
    return relay_stake::build_relay_stake_tx_with_version(op.seed.view(), op.network, utxos,
                                                          op.relay_id, op.owner_key_hash, *stake,
                                                          *stake, 1, version3);
  });
}

// Works like the stake but reads no network parameters, so neither the minimum stake nor the epoch
// boundary can hold it back. It has no package form either.
base::Result<std::string, RelayWizardError> dereg_and_broadcast(std::string_view gateway,
                                                                std::string_view network_label,
                                                                messenger_store::EncryptedDb& db,
                                                                const TransportConfig& transport,
                                                                std::stop_token stop) {
  Operator op = TRY(operator_of(gateway, network_label, db, transport));
  auto list = op.chain.network_relays(stop);
  if (!list) return base::fail(RelayWizardError::gateway(gateway_failure(list.error())));
  // The binding code names the relay to take off the chain; the payout address only confirms
  // that it is this person's, since one address may be paid by several relays.
  const std::string relay_id = base::to_hex(op.relay_id);
  const std::optional<OnchainRelay> mine = find_relay_by_id(*list, relay_id);
  // A relay that is not listed, not active or paid to a different address gives the same error.
  // The address comparison is exact, while the id lookup ignores letter case.
  if (!mine || !mine->is_active() || mine->payout_address != op.payout_address)
    return base::fail(RelayWizardError::bound_relay_not_active(relay_id));

  // The relay's own stake output is kept out of the inputs, so the fee has to come from other
  // coins.
  const std::vector<pay::Utxo> owned = TRY(fetch_owner_utxos(
      op.seed.view(), network_label, gateway, transport, stake_outpoint(mine), stop));
  // The journal is searched under "dereg", so an earlier stake is not mistaken for a
  // deregistration; the order before spendable_coins matters as it does for a stake.
  if (auto earlier = TRY(earlier_submission(db, "dereg", op, owned))) return *earlier;
  const SpendableCoins coins = TRY(spendable_coins(db, op, owned));
  const std::vector<pay::Utxo>& utxos = coins.utxos;
  const PayClient client = TRY(pay_client(gateway, transport, network_label));
  Submitter submitter(db, "dereg", base::trim(gateway), relay_id, stop);
  // Zero takes the place of the stake amount, as the deregistration builder is given none.
  return send_single(submitter, client, 0, coins, [&](bool version3) {
    return relay_stake::build_relay_dereg_tx_with_version(
        op.seed.view(), op.network, utxos, op.relay_id, op.owner_key_hash, 1, version3);
  });
}

// The result pairs the transaction id with the gateway that gave it. Each attempt runs
// stake_and_broadcast from the start, journal check included, so a submission recorded through the
// first gateway is seen before the second is asked to send another.
base::Result<std::pair<std::string, std::string>, RelayWizardError> stake_and_broadcast_failover(
    std::span<const std::string> gateways, std::string_view network_label,
    messenger_store::EncryptedDb& db, const TransportConfig& transport, std::stop_token stop) {
  return wizard_failover<std::string>(gateways, stop, [&](const std::string& gateway) {
    return stake_and_broadcast(gateway, network_label, db, transport, stop);
  });
}

// With gateways A and B, a retryable failure at A leads to a full new attempt at B, and success
// there returns the id together with B. A relay that A does not list as active ends the run
// without asking B.
base::Result<std::pair<std::string, std::string>, RelayWizardError> dereg_and_broadcast_failover(
    std::span<const std::string> gateways, std::string_view network_label,
    messenger_store::EncryptedDb& db, const TransportConfig& transport, std::stop_token stop) {
  return wizard_failover<std::string>(gateways, stop, [&](const std::string& gateway) {
    return dereg_and_broadcast(gateway, network_label, db, transport, stop);
  });
}

}  // namespace messenger_app::relay_wizard
