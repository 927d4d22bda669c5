/*
 * Checks when a stake or deregistration must be refused, held back or repeated unchanged, and
 * which coins it may spend. Most tests serve local gateways, submit through the fixture, then
 * compare the error, the recorded requests and the stake journal. The journal in the profile's db
 * carries state from one submission to the next, so steps within a test depend on their order, and
 * some clear it on purpose. Two tests call the decision and wording functions directly, without a
 * gateway.
 */
#include <gtest/gtest.h>

#include <functional>

#include "messenger_app/relay_wizard/relay_binding.h"
#include "messenger_app/relay_wizard/relay_stake.h"
#include "messenger_app/relay_wizard/stake_journal.h"
#include "messenger_app/wallet/send_journal.h"
#include "messenger_app/wallet/tavid_ticket.h"
#include "messenger_store/kv.h"
#include "relay_stake_fixture.h"

namespace messenger_app::relay_wizard {
namespace {

using testing::internal_order;
using testing::kRelayId;
using testing::kStake;
using testing::ListedRelay;
using testing::ListedUtxo;
using testing::OperatorGateway;
using testing::package_answer;
using testing::params_body;
using testing::posted_hexes;
using testing::RelayStake;
using testing::txid_of;
using testing::utxos_body;
using Kind = RelayWizardErrorKind;

// Follows one lost stake through three stages: refused while the gateway shows signs of it,
// answered from the journal once accepted, and resent byte for byte when the gateway shows no sign
// of it. Each stage starts from the journal state and coin list the previous one left.
TEST_F(RelayStake, AStakeThatMayBeOnItsWayIsNotPaidAgain) {
  // The package reaches the gateway, and the connection ends before its answer.
  OperatorGateway gateway;
  serve(gateway, {}, funds());
  gateway.answer("/tx/sendpackage", {.raw = ""});
  ASSERT_FALSE(stake({gateway.base()}).has_value());
  // Kept as a copy, because the later stages change the journalled state but must still meet the
  // same txids and raw hexes.
  const StakeSubmission lost = MUST(stake_journal(db)).back();
  ASSERT_EQ(lost.state, kUnanswered);
  // The package is a parent and a child. The parent's txid, at index 0, is the one a stake reports
  // as its result.
  ASSERT_EQ(lost.txids.size(), 2u);
  EXPECT_EQ(lost.relay_id, kRelayId);
  // Spent coins are written as txid:output, here 11…1:0, the single coin of funds().
  EXPECT_EQ(lost.spent, std::vector<std::string>{txid_of('1') + ":0"});
  const std::string pending_words = "a stake of this relay is already on its way (transaction " +
                                    lost.txids[0] +
                                    ", unanswered) — it is not paid again; wait until the chain "
                                    "shows it, or until the gateway no longer knows it";

  // The retry finds the gateway knowing it: nothing new is signed or sent, on this gateway or
  // the next.
  OperatorGateway spare;
  serve(spare, {}, funds());
  // Either sign is enough on its own. In the first case the old coin is still listed, but so is
  // output 1 of the lost parent; in the second the coin 11…1:0 is missing from the list.
  struct Case {
    const char* name;
    std::vector<ListedUtxo> utxos;
  } shown[] = {
      {"its change waits in the mempool",
       {{txid_of('1'), 0, script(0, 0), 1'000'000}, {lost.txids[0], 1, script(1, 0), 900'000, 0}}},
      {"its coin is spent", {{txid_of('2'), 0, script(0, 0), 1'000'000}}},
  };
  for (const auto& c : shown) {
    gateway.answer_json("/transparent/utxos", utxos_body(c.utxos));
    auto again = stake({gateway.base(), spare.base()});
    ASSERT_FALSE(again.has_value()) << c.name;
    EXPECT_EQ(again.error(), (RelayWizardError{Kind::AlreadyStaked, pending_words})) << c.name;
  }
  // The one post is the lost one from the start of the test; neither retry added another.
  EXPECT_EQ(gateway.requests_to("/tx/sendpackage").size(), 1u);
  EXPECT_TRUE(gateway.requests_to("/tx/send").empty());
  EXPECT_EQ(spare.request_count(), 0u);
  EXPECT_EQ(MUST(stake_journal(db)).size(), 1u);

  // Journalled as taken, the stake is answered with its own transaction.
  settle_submission(db, lost.txids, kAccepted, "success");
  // The gateway still serves the last case's list, where the coin is spent, so the journalled
  // stake is found again. Being accepted now, it gives a result where it gave an error before.
  auto taken = stake({gateway.base()});
  ASSERT_TRUE(taken.has_value()) << taken.error().text;
  EXPECT_EQ(taken->first, lost.txids[0]);
  EXPECT_EQ(gateway.requests_to("/tx/sendpackage").size(), 1u);

  // A gateway that shows nothing of it (the coin unspent, no output of its own) gets the very
  // same package: the same coin, so at most one of the two is ever mined.
  settle_submission(db, lost.txids, kUnanswered, "");
  // Both signs have to go before a resend: funds() lists 11…1:0 as unspent again and no output of
  // the lost package.
  gateway.answer_json("/transparent/utxos", utxos_body(funds()));
  gateway.answer_json("/tx/sendpackage", package_answer("success", lost.txids));
  auto resent = stake({gateway.base()});
  ASSERT_TRUE(resent.has_value()) << resent.error().text;
  EXPECT_EQ(resent->first, lost.txids[0]);
  EXPECT_EQ(posted_hexes(gateway.requests_to("/tx/sendpackage").back().body), lost.raw_hexes);
}

// Coins claimed by a wallet payment or a TavID commit of unknown outcome must stay out of a stake,
// since spending them again would conflict with that transaction if it is still on its way.
TEST_F(RelayStake, AStakeLeavesTheCoinsOfOpenPaymentsAlone) {
  namespace wallet = messenger_app::wallet;
  const std::string held = txid_of('2');
  // The same txid:output form in which both kinds of record name their spent coins.
  const std::string coin = held + ":0";
  struct Case {
    const char* name;
    std::function<void()> leave;
  } cases[] = {
      {"a wallet payment without a clear answer",
       [&] {
         // The payment is recorded first and then settled as unanswered, which leaves its claim on
         // the coin open.
         MUST(wallet::record_signed_send(db, {.txid = txid_of('d'),
                                              .raw_tx = "00",
                                              .network = "testnet",
                                              .spent = {coin},
                                              .signed_at = 1}));
         MUST(wallet::settle_send(db, txid_of('d'), wallet::kSendUnanswered, "", "Unavailable"));
       }},
      {"a TavID commit without a clear answer",
       [&] {
         // A ticket carries its state in the record itself, so one write is enough here.
         MUST(wallet::put_tavid_ticket(db, {.commitment_hex = std::string(64, '4'),
                                            .name = "abcdefg",
                                            .nonce_hex = std::string(64, '6'),
                                            .commit_txid = txid_of('5'),
                                            .raw_tx = "00",
                                            .spent = {coin},
                                            .network = "testnet",
                                            .signed_at = 1,
                                            .state = "unanswered"}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The db outlives each case. Without clearing, the wallet payment of the first case would
    // still hold the coin in the second, which would then pass without its ticket being looked at.
    MUST(messenger_store::delete_blobs_with_prefix(db, wallet::kSendJournalPrefix));
    MUST(messenger_store::delete_blobs_with_prefix(db, wallet::kTavidTicketPrefix));
    MUST(messenger_store::put_blob(db, kStakeJournalKey, base::as_bytes("[]")));
    c.leave();
    // The held coin is listed first and is the larger; the stake is paid from the other.
    OperatorGateway gateway;
    serve(gateway, {},
          {{held, 0, script(0, 0), 5'000'000}, {txid_of('1'), 0, script(0, 0), 1'000'000}});
    gateway.answer_json("/tx/sendpackage", package_answer("success", {txid_of('e')}));
    ASSERT_TRUE(stake({gateway.base()}).has_value());
    const std::vector<std::string> raws = posted_package(gateway);
    ASSERT_EQ(raws.size(), 2u);
    // Index 0 is the parent, the transaction that pays the stake, so its inputs show which coin
    // was chosen.
    EXPECT_EQ(raws[0].find(internal_order(held)), std::string::npos);
    EXPECT_NE(raws[0].find(internal_order(txid_of('1'))), std::string::npos);

    // With only the held coin, nothing is signed or sent, and the refusal says why.
    MUST(messenger_store::put_blob(db, kStakeJournalKey, base::as_bytes("[]")));
    OperatorGateway only_held;
    serve(only_held, {}, {{held, 0, script(0, 0), 5'000'000}});
    auto refused = stake({only_held.base()});
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().text.find(
                  "(1 coin(s) held back: an earlier payment without a clear answer spends them)"),
              std::string::npos)
        << refused.error().text;
    EXPECT_TRUE(only_held.requests_to("/tx/sendpackage").empty());
    EXPECT_TRUE(only_held.requests_to("/tx/send").empty());
  }
}

// Tries the pending decision on plain journals and coin lists, so that each condition can be
// varied alone.
TEST(PendingSubmission, OnlyTheRelaysNewestSubmissionThatTheGatewayShows) {
  const std::string relay = std::string(64, 'a');
  const std::string coin = std::string(64, 'c') + ":0";
  // The two lists differ in whether they show the coin cc…c:0 that every entry spends; neither
  // lists an output of the entries' own transaction ee…e.
  const std::vector<messenger_onchain_pay::Utxo> coin_unspent = {{.txid = std::string(64, 'c')}};
  const std::vector<messenger_onchain_pay::Utxo> coin_spent = {{.txid = std::string(64, 'd')}};
  // Entries differ only in operation, state and relay id, so a changed outcome comes from one of
  // these.
  auto entry = [&](std::string operation, std::string state, std::string relay_id) {
    return StakeSubmission{.operation = std::move(operation),
                           .txids = {std::string(64, 'e')},
                           .state = std::move(state),
                           .relay_id = std::move(relay_id),
                           .spent = {coin}};
  };
  // Journals run from oldest to newest, and the relay's last entry decides. After an accepted
  // stake followed by a deregistration, the newest entry is no stake, so no stake is pending; a
  // refused retry likewise ends the matter. Relay ids match regardless of letter case, and a
  // record without one is held to concern this relay, which errs towards not paying twice.
  struct Case {
    const char* name;
    std::vector<StakeSubmission> journal;
    std::string operation;
    bool pending;
  } cases[] = {
      {"an empty journal", {}, "stake", false},
      {"submitting", {entry("stake", "submitting", relay)}, "stake", true},
      {"accepted", {entry("stake", "accepted", relay)}, "stake", true},
      {"refused", {entry("stake", "refused", relay)}, "stake", false},
      {"another relay's", {entry("stake", "unanswered", std::string(64, 'b'))}, "stake", false},
      {"a record without a relay id", {entry("stake", "unanswered", "")}, "stake", true},
      {"the relay id in capitals",
       {entry("stake", "unanswered", std::string(64, 'A'))},
       "stake",
       true},
      {"a deregistration came after",
       {entry("stake", "accepted", relay), entry("dereg", "accepted", relay)},
       "stake",
       false},
      {"a refused retry came after",
       {entry("stake", "unanswered", relay), entry("stake", "refused", relay)},
       "stake",
       false},
      {"a deregistration on its way", {entry("dereg", "unanswered", relay)}, "dereg", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pending_submission(c.journal, c.operation, relay, coin_spent).has_value(), c.pending)
        << c.name;
    // Its coin still unspent and no output of its own listed: the gateway never saw it.
    EXPECT_FALSE(pending_submission(c.journal, c.operation, relay, coin_unspent).has_value())
        << c.name;
  }
}

// Separates the failures that pass on to the next gateway from those that end the attempt, and
// shows that the final ones cost the later gateway no request.
TEST_F(RelayStake, ChecksBeforeAnythingIsBuilt) {
  OperatorGateway no_epoch;
  serve(no_epoch, {}, funds());
  // Replaces the parameters set by serve with ones that lack the epoch length.
  no_epoch.answer_json("/network/params", params_body(1050, std::nullopt, kStake));
  OperatorGateway near_boundary;
  serve(near_boundary, {}, funds());
  // The boundary is the next multiple of 144: 7 * 144 = 1008, only 8 blocks above 1000.
  near_boundary.answer_json("/network/params", params_body(1000, 144, kStake));
  OperatorGateway active;
  // The capital letter is deliberate: this spelling of the status must count as active too.
  serve(active, {{.payout_address = payout(), .status = "Active"}}, funds());
  OperatorGateway good;
  serve(good, {}, funds());
  good.answer_json("/tx/sendpackage", package_answer("success", {txid_of('e')}));

  // A gateway without the epoch length hands over to the next.
  auto sent = stake({no_epoch.base(), good.base()});
  ASSERT_TRUE(sent.has_value()) << sent.error().text;
  EXPECT_EQ(sent->second, good.base());

  // A good gateway follows in each list that is not empty, yet the error stands. A blank first
  // entry is not skipped in its favour either.
  struct Case {
    std::vector<std::string> gateways;
    RelayWizardError error;
  } cases[] = {
      {{near_boundary.base(), good.base()}, RelayWizardError::epoch_boundary_near(7, 10, 1008)},
      {{active.base(), good.base()}, RelayWizardError::already_staked()},
      {{"  ", good.base()}, RelayWizardError::no_gateway()},
      {{}, RelayWizardError::no_gateway()},
  };
  // The handover above already used this gateway, so the count is compared with this value and not
  // with zero.
  const size_t asked = good.request_count();
  for (const Case& c : cases) {
    auto refused = stake(c.gateways);
    ASSERT_FALSE(refused.has_value()) << c.error.text;
    EXPECT_EQ(refused.error(), c.error);
  }
  EXPECT_EQ(good.request_count(), asked);
  // The epoch check comes before the relay list is fetched.
  EXPECT_TRUE(near_boundary.requests_to("/network/relays").empty());

  // Nothing bound: refused before a gateway is asked.
  MUST(messenger_store::delete_blob(db, kRelayBindingKey));
  auto refused = stake({good.base()});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), RelayWizardError::no_binding());
  EXPECT_EQ(good.request_count(), asked);
}

// A relay that is unlocking may be staked anew, but the output of its old stake, 77…7:1, is not a
// coin to pay with. It is listed first and is the larger, 5'000'000 against 2'000'000, so a choice
// by order or by size would take it.
TEST_F(RelayStake, RestakeLeavesTheOldStakeOutput) {
  OperatorGateway gateway;
  const std::string old_stake = txid_of('7');
  serve(gateway,
        {{.payout_address = payout(),
          .status = "unlocking",
          .stake_txid = old_stake,
          .stake_vout = 1,
          .stake_sat = 5'000'000}},
        {{old_stake, 1, script(0, 0), 5'000'000}, {txid_of('2'), 0, script(0, 0), 2'000'000}});
  gateway.answer_json("/tx/sendpackage", package_answer("success", {txid_of('e')}));
  ASSERT_TRUE(stake({gateway.base()}).has_value());
  const std::vector<std::string> raws = posted_package(gateway);
  ASSERT_EQ(raws.size(), 2u);
  EXPECT_EQ(raws[0].find(internal_order(old_stake)), std::string::npos);
  EXPECT_NE(raws[0].find(internal_order(txid_of('2'))), std::string::npos);
}

// A deregistration goes out as a single transaction through /tx/send, pays its fee from an
// ordinary coin and leaves the stake output unspent. The relay is looked up by id, address and
// status together.
TEST_F(RelayStake, DeregistrationOfTheActiveRelay) {
  OperatorGateway gateway;
  const std::string stake_txid = txid_of('7');
  serve(gateway,
        {{.payout_address = payout(),
          .status = "active",
          .stake_txid = stake_txid,
          .stake_vout = 0,
          .stake_sat = kStake}},
        {{stake_txid, 0, script(0, 0), kStake}, {txid_of('3'), 2, script(0, 0), 10'000}});
  gateway.answer_json("/tx/send", R"({"network":"testnet","txid":")" + txid_of('d') + "\"}");
  auto sent = dereg({gateway.base()});
  ASSERT_TRUE(sent.has_value()) << sent.error().text;
  // The result is the txid the gateway answered with.
  EXPECT_EQ(sent->first, txid_of('d'));
  const std::vector<std::string> raws = broadcast_raws(gateway);
  ASSERT_EQ(raws.size(), 1u);
  // The version field is little-endian, so 03000000 is version 3.
  EXPECT_TRUE(raws[0].starts_with("03000000"));
  // The record differs from a stake's in its kind, 02 in place of 01, and is followed by the bound
  // relay's id.
  EXPECT_NE(raws[0].find("6a4c4e5452454c0102" + kRelayId), std::string::npos);
  EXPECT_EQ(raws[0].find(internal_order(stake_txid)), std::string::npos);
  EXPECT_TRUE(gateway.requests_to("/tx/sendpackage").empty());
  // The chain parameters are not asked for, so a near epoch boundary does not hold a
  // deregistration back.
  EXPECT_TRUE(gateway.requests_to("/network/params").empty());
  EXPECT_EQ(MUST(stake_journal(db)).back().operation, "dereg");

  // Too little to pay the fee: the words name what a deregistration needs.
  OperatorGateway poor;
  serve(poor, {{.payout_address = payout(), .status = "active"}},
        {{txid_of('3'), 2, script(0, 0), 100}});
  // The only coin holds 100 atoms against the 228 needed, which leaves 228 - 100 = 128 short.
  auto refused = dereg({poor.base()});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text,
            "transaction build/broadcast error: insufficient balance: need 228 atoms, have 100 "
            "(short 128)");

  // Only the relay of the binding code is deregistered, and only while it is active and paid to
  // this profile's address: a relay of another id at the same address is never touched.
  const std::string other_id = std::string(63, 'c') + "1";
  // In turn: the bound relay in another state, another payout address, another relay at this
  // address, and an empty list. Each gateway holds ample funds, so the refusal cannot come from a
  // lack of coins.
  for (std::vector<ListedRelay> listed :
       {std::vector<ListedRelay>{{.payout_address = payout(), .status = "unlocking"}},
        std::vector<ListedRelay>{{.payout_address = "ttav1someoneelse"}},
        std::vector<ListedRelay>{{.payout_address = payout(), .relay_id = other_id}},
        std::vector<ListedRelay>{}}) {
    OperatorGateway other;
    serve(other, listed, funds());
    refused = dereg({other.base()});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), RelayWizardError::bound_relay_not_active(kRelayId));
    EXPECT_EQ(refused.error().kind, RelayWizardErrorKind::NothingToDereg);
    EXPECT_TRUE(broadcast_raws(other).empty());
  }

  // Two relays paying one address: the bound one is found behind another active one.
  OperatorGateway two;
  // The other relay is listed first and pays the same address, so a lookup that stopped at the
  // first address match would name the wrong relay in the record.
  serve(two,
        {{.payout_address = payout(), .relay_id = other_id},
         {.payout_address = payout(), .stake_txid = stake_txid, .stake_vout = 0,
          .stake_sat = kStake}},
        {{stake_txid, 0, script(0, 0), kStake}, {txid_of('3'), 2, script(0, 0), 10'000}});
  two.answer_json("/tx/send", R"({"network":"testnet","txid":")" + txid_of('e') + "\"}");
  sent = dereg({two.base()});
  ASSERT_TRUE(sent.has_value()) << sent.error().text;
  ASSERT_EQ(broadcast_raws(two).size(), 1u);
  EXPECT_NE(broadcast_raws(two)[0].find("6a4c4e5452454c0102" + kRelayId), std::string::npos);
  EXPECT_EQ(broadcast_raws(two)[0].find(internal_order(stake_txid)), std::string::npos);
}

// The amount is 99 below the largest uint64_t, so adding 100 or more would wrap round to a small
// number. The text must show the need capped at 18446744073709551615, and the shortfall as that
// less the 40 + 60 = 100 on offer.
TEST(RelayBuildWords, InsufficientFundsSaturates) {
  namespace relay_stake = messenger_onchain_pay::relay_stake;
  const relay_stake::RelayTxError short_of_funds =
      relay_stake::relay_tx_error::Pay{messenger_onchain_pay::pay_error::InsufficientFunds{}};
  const std::vector<messenger_onchain_pay::Utxo> offered{{.value = 40}, {.value = 60}};
  EXPECT_EQ(relay_build_words(short_of_funds, ~uint64_t{0} - 99, offered),
            "insufficient balance: need 18446744073709551615 atoms, have 100 (short "
            "18446744073709551515)");
  // Other build errors have fixed words, in which neither the amount nor the coins appear.
  EXPECT_EQ(relay_build_words(relay_stake::relay_tx_error::StakeBelowMinimum{}, 1, offered),
            "stake amount is below the network minimum stake");
}

}  // namespace
}  // namespace messenger_app::relay_wizard
