/*
 * Exercises the payment journals, the recheck against a gateway's view and the wallet summary. The
 * journal tests share a fixture with a scratch database and write records through the same
 * functions the wallet uses, so stored form, settlement and listing are checked together. Recheck
 * and summary tests pass plain values and need no database. Ids are one character repeated 64
 * times, which makes it easy to follow a coin from a record to the expected set.
 */
#include <gtest/gtest.h>

#include "messenger_app/registration/rotation_journal.h"
#include "messenger_app/relay_wizard/stake_journal.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_app/wallet/held_coins.h"
#include "messenger_app/wallet/open_payments.h"
#include "messenger_app/wallet/send_journal.h"
#include "messenger_app/wallet/send_recheck.h"
#include "messenger_app/wallet/tavid_ticket.h"
#include "messenger_app/wallet/wallet_sides.h"
#include "messenger_onchain_pay/payment_keys.h"
#include "messenger_store/kv.h"

namespace messenger_app::wallet {
namespace {

using messenger_onchain_pay::PayNetwork;

// The rows vary letter case, balance and network together. They also pin that devnet yields the
// regtest address, and that a failed balance read still returns the address.
TEST(WalletSides, AddressOfTheLabelledNetworkAndTheBalanceRead) {
  const base::Bytes seed(32, 0x42);
  auto testnet = MUST(messenger_onchain_pay::derive_address(seed, PayNetwork::Testnet, 0, 0)).text;
  auto regtest = MUST(messenger_onchain_pay::derive_address(seed, PayNetwork::Regtest, 0, 0)).text;
  struct Case {
    const char* label;
    BalanceRead balance;
    WalletSides expected;
  } cases[] = {
      {"testnet", uint64_t(5000), {.transparent_balance = 5000, .transparent_address = testnet}},
      {"TestNet",
       std::string("no gateway"),
       {.transparent_address = testnet, .transparent_error = "no gateway"}},
      {"devnet", uint64_t(0), {.transparent_balance = 0, .transparent_address = regtest}},
      {"REGTEST", uint64_t(1), {.transparent_balance = 1, .transparent_address = regtest}},
  };
  for (const auto& c : cases) {
    auto got = sides(seed, c.label, c.balance);
    ASSERT_TRUE(got.has_value()) << c.label << ": " << got.error();
    EXPECT_EQ(*got, c.expected) << c.label;
    // sides() never sets the shielded fields, so these two checks pin the defaults of WalletSides.
    EXPECT_EQ(got->shielded_balance, std::nullopt);
    EXPECT_EQ(got->shielded_reason, "shielded-scan-unavailable");
  }

  // The quote inside the label checks that the message escapes what it was given instead of
  // printing it raw.
  EXPECT_EQ(sides(seed, "main\"net", uint64_t(1)).error(),
            "unknown network label \"main\\\"net\": refusing to derive an address on a guessed "
            "network (expected one of mainnet, testnet, devnet, regtest — any letter case)");
  // The main network's coin type is not set: its keys are refused, not derived on another.
  EXPECT_EQ(sides(seed, "mainnet", uint64_t(1)).error(), "MainnetDisabled");
}

// dir must stay declared before db: members are built in declaration order and db is opened inside
// dir. They are destroyed in reverse, so the database goes before its directory.
class SendJournal : public ::testing::Test {
 protected:
  messenger_app::testing::TempDir dir;
  messenger_store::EncryptedDb db = messenger_app::testing::scratch_db(dir);

  // No state is given, so the record has the default one, which the tests below rely on being
  // open. Records made here share the coin "c…c:1" unless a test replaces it, so tests that tell
  // coins apart set spent themselves.
  static SendRecord record(char id) {
    return {.txid = std::string(64, id),
            .raw_tx = "0200",
            .recipient = "ttav1recipient",
            .amount_sat = 1000,
            .fee_sat = 200,
            .network = "testnet",
            .gateway = "http://127.0.0.1:1",
            .spent = {std::string(64, 'c') + ":1"},
            .signed_at = 1700000000};
  }
};

// Settling must change the state, gateway id and outcome and leave the signed fields alone.
// Reading through a second database object on the same directory shows that the result was stored
// and not just held in memory.
TEST_F(SendJournal, SignedThenSettledSurvivesReopening) {
  ASSERT_TRUE(record_signed_send(db, record('a')).has_value());
  ASSERT_TRUE(record_signed_send(db, record('b')).has_value());
  ASSERT_TRUE(settle_send(db, std::string(64, 'a'), kSendSent, "AAAA", "").has_value());
  ASSERT_TRUE(
      settle_send(db, std::string(64, 'b'), kSendRefused, "", "Rejected(\"bad\")").has_value());

  auto reopened = messenger_app::testing::scratch_db(dir);
  auto sends = MUST(journalled_sends(reopened));
  // Expected values start from the same helper, so a field lost in the JSON round trip would show
  // up as a difference. The gateway id is compared as written: the journal keeps "AAAA" in
  // capitals.
  SendRecord sent = record('a');
  sent.state = "sent";
  sent.gateway_txid = "AAAA";
  SendRecord refused = record('b');
  refused.state = "refused";
  refused.outcome = "Rejected(\"bad\")";
  EXPECT_EQ(sends, (std::vector<SendRecord>{sent, refused}));
}

TEST_F(SendJournal, NoSettlementWithoutARecord) {
  EXPECT_EQ(settle_send(db, std::string(64, 'f'), kSendSent, "x", "").error(),
            "no journalled payment " + std::string(64, 'f'));
  // The failed settlement must not leave a half-filled record behind.
  EXPECT_TRUE(MUST(journalled_sends(db)).empty());
}

// Each row gives a record, a gateway view and a time, and expects either a new state or nullopt,
// which means the record is left as it is. Closed states are given views that would move an open
// record, so they prove that the open check comes first.
TEST(SendRecheck, TheGatewaysViewSettlesOnlyWhatItShows) {
  const std::string txid(64, 'a');
  const std::string coin = std::string(64, 'c') + ":1";
  const std::string other_coin = std::string(64, 'd') + ":0";
  const uint64_t signed_at = 1700000000;
  auto record = [&](std::string_view state, std::vector<std::string> spent) {
    return SendRecord{.txid = txid,
                      .spent = std::move(spent),
                      .signed_at = signed_at,
                      .state = std::string(state)};
  };
  // The three views differ in what they can prove: the first knows the payment, the second does
  // not know it but sees its coins unspent, and the third neither knows it nor sees its coin.
  const GatewayView knows_it{.known_txids = {txid}, .unspent = {coin}};
  const GatewayView unknown{.known_txids = {std::string(64, 'b')}, .unspent = {coin, other_coin}};
  const GatewayView coin_gone{.known_txids = {}, .unspent = {other_coin}};
  // later is the first second at which a signed record may be released, so the row using later - 1
  // tests the last second of the grace period. soon lies well inside it, which shows that
  // unanswered records do not wait.
  const uint64_t soon = signed_at + 5, later = signed_at + kSignedGraceSecs;
  struct Case {
    const char* name;
    SendRecord record;
    GatewayView view;
    uint64_t now;
    std::optional<std::string_view> expected;
  } cases[] = {
      {"in the history: sent", record(kSendUnanswered, {coin}), knows_it, soon, kSendSent},
      {"unknown, coins unspent: released", record(kSendUnanswered, {coin}), unknown, soon,
       kSendReleased},
      {"coin spent elsewhere: open", record(kSendUnanswered, {coin}), coin_gone, later,
       std::nullopt},
      {"one of two coins spent: open", record(kSendUnanswered, {coin, other_coin}), coin_gone,
       later, std::nullopt},
      {"coins in another letter case", record(kSendUnanswered, {std::string(64, 'C') + ":1"}),
       unknown, soon, kSendReleased},
      {"signed, its send may still wait", record(kSendSigned, {coin}), unknown, later - 1,
       std::nullopt},
      {"signed long ago", record(kSendSigned, {coin}), unknown, later, kSendReleased},
      {"signed and already known", record(kSendSigned, {coin}), knows_it, soon, kSendSent},
      {"sent stays sent", record(kSendSent, {coin}), unknown, later, std::nullopt},
      {"refused stays refused", record(kSendRefused, {coin}), knows_it, later, std::nullopt},
      {"released stays released", record(kSendReleased, {coin}), knows_it, later, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rechecked_state(c.record, c.view, c.now), c.expected) << c.name;

  // The id the gateway reported counts too, in whatever letter case it wrote it.
  SendRecord reported = record(kSendUnanswered, {coin});
  // The record's own id is in no view here, so a match can come only from the gateway's id: "A…A"
  // normalises to the "a…a" that knows_it contains.
  reported.txid = std::string(64, 'e');
  reported.gateway_txid = std::string(64, 'A');
  EXPECT_EQ(rechecked_state(reported, knows_it, soon), kSendSent);

  // One record per state. The closed ones all spend other_coin, so its absence from the result
  // shows that refused, sent and released records hold nothing, while "FF:2" comes back normalised
  // as "ff:2".
  const SendRecord records[] = {record(kSendSigned, {coin}), record(kSendUnanswered, {"FF:2"}),
                                record(kSendRefused, {other_coin}), record(kSendSent, {other_coin}),
                                record(kSendReleased, {other_coin})};
  EXPECT_EQ(held_coins(records), (std::set<std::string>{coin, "ff:2"}));
}

// The held set must join the wallet sends, tickets and stake submissions. If one source were left
// out, its open coin would be missing from the set and could be picked for a second payment.
TEST_F(SendJournal, HeldCoinsComeFromEveryJournalOfThePaymentAccount) {
  // An open payment of each kind, each spending its own coin, and one settled of each.
  MUST(record_signed_send(db, record('a')));
  SendRecord sent = record('b');
  sent.spent = {std::string(64, 'b') + ":0"};
  MUST(record_signed_send(db, sent));
  MUST(settle_send(db, sent.txid, kSendSent, sent.txid, ""));
  // Coins get output 2 here, 1 or 0 in the wallet sends and 3 in the stake submissions, so an
  // unexpected entry in the set points to the journal it came from. The raw transaction must not
  // be empty: without it ticket_payments would report the commit as sent, whatever state is
  // passed.
  auto ticket = [&](char id, std::string state) {
    MUST(put_tavid_ticket(db, {.commitment_hex = std::string(64, id),
                               .name = "abcdefg",
                               .nonce_hex = std::string(64, '6'),
                               .commit_txid = std::string(64, id),
                               .raw_tx = "0200",
                               .spent = {std::string(64, id) + ":2"},
                               .network = "testnet",
                               .state = std::move(state)}));
  };
  ticket('d', std::string(kSendUnanswered));
  // A refused commit frees its coin, so "e…e:2" must be missing from the held set and must survive
  // the filtering below.
  ticket('e', std::string(kSendRefused));
  namespace relay_wizard = messenger_app::relay_wizard;
  for (char id : {'f', '9'}) {
    MUST(relay_wizard::record_submission(db, {.operation = "stake",
                                              .route = "single",
                                              .txids = {std::string(64, id)},
                                              .raw_hexes = {"0200"},
                                              .spent = {std::string(64, id) + ":3"}}));
  }
  // Accepting this submission closes it, which leaves "f…f:3" as the one coin held by a stake.
  relay_wizard::settle_submission(db, {std::string(64, '9')}, relay_wizard::kAccepted, "");

  EXPECT_EQ(MUST(coins_held_in_profile(db)),
            (std::set<std::string>{std::string(64, 'c') + ":1", std::string(64, 'd') + ":2",
                                   std::string(64, 'f') + ":3"}));
  // Two of these four must go. "C…C:1" is held despite its capitals and "f…f:3" is held by the
  // open stake; "c…c:2" stays because its output number differs from the held one, and "e…e:2"
  // stays because its ticket was refused.
  std::vector<messenger_onchain_pay::Utxo> utxos(4);
  utxos[0].txid = std::string(64, 'C');
  utxos[0].vout = 1;
  utxos[1].txid = std::string(64, 'c');
  utxos[1].vout = 2;
  utxos[2].txid = std::string(64, 'f');
  utxos[2].vout = 3;
  utxos[3].txid = std::string(64, 'e');
  utxos[3].vout = 2;
  EXPECT_EQ(MUST(drop_coins_of_open_payments(db, utxos)), 2u);
  ASSERT_EQ(utxos.size(), 2u);
  // The coins left over keep their order, so the former second and fourth entries are now first
  // and second.
  EXPECT_EQ(utxos[0].vout, 2u);
  EXPECT_EQ(utxos[1].txid, std::string(64, 'e'));

  // A journal that does not read leaves nothing to say which coins are free.
  MUST(messenger_store::put_blob(db, relay_wizard::kStakeJournalKey, base::as_bytes("{")));
  EXPECT_FALSE(coins_held_in_profile(db).has_value());
  EXPECT_FALSE(drop_coins_of_open_payments(db, utxos).has_value());
  // A failed call must leave the caller's list as it was, neither emptied nor partly filtered.
  EXPECT_EQ(utxos.size(), 2u);
}

// Fills the journals with open, settled and incomplete payments, then checks which are listed, in
// what order, and whether a recheck is possible. Settled ones must not appear, and a package of
// two transactions must appear as one payment.
TEST_F(SendJournal, OpenPaymentsOfEveryJournalAreListedOnceWithWhatSettlesThem) {
  auto id = [](char c) { return std::string(64, c); };
  auto coin = [&](char c) { return id(c) + ":0"; };
  MUST(record_signed_send(db, record('a')));
  SendRecord sent = record('b');
  MUST(record_signed_send(db, sent));
  MUST(settle_send(db, sent.txid, kSendSent, sent.txid, ""));
  // Stored through the same function as a wallet send but under another prefix, and it must come
  // back labelled as a registration payment.
  SendRecord registration = record('1');
  registration.state = std::string(kSendUnanswered);
  registration.spent = {coin('1')};
  MUST(record_signed_send(db, registration, kRegistrationPaymentPrefix));
  // The commit is already sent and the reveal is only signed, so this ticket must contribute one
  // entry, for the reveal. It is listed with the reveal's txid "5…5", while the commitment "d…d"
  // still names the ticket to settle.
  MUST(put_tavid_ticket(db, {.commitment_hex = id('d'),
                             .name = "abcdefg",
                             .nonce_hex = id('6'),
                             .commit_txid = id('d'),
                             .raw_tx = "0200",
                             .spent = {coin('d')},
                             .network = "testnet",
                             .state = std::string(kSendSent),
                             .reveal = TavidRevealPayment{.txid = id('5'),
                                                          .raw_tx = "0200",
                                                          .spent = {coin('5')},
                                                          .network = "testnet",
                                                          .state = std::string(kSendSigned)}}));
  namespace relay_wizard = messenger_app::relay_wizard;
  // The route follows from the number of ids: two make a package and fewer make a single.
  // Submissions are not settled here, so they stay open until settle_submission is called.
  auto stake = [&](std::vector<std::string> txids, std::vector<std::string> spent) {
    MUST(relay_wizard::record_submission(db, {.operation = "stake",
                                              .route = txids.size() > 1 ? "package" : "single",
                                              .gateway = "http://127.0.0.1:2",
                                              .txids = txids,
                                              .raw_hexes = {"0200"},
                                              .spent = std::move(spent)}));
  };
  // One submission with two ids: the entry takes the first as its txid, and stake_txids keeps both
  // because the submission is settled by its full list.
  stake({id('6'), id('7')}, {coin('6')});
  stake({id('9')}, {coin('9')});
  relay_wizard::settle_submission(db, {id('9')}, relay_wizard::kAccepted, "");
  // Submissions of older builds: one naming no coins, one naming no transaction.
  stake({id('3')}, {});
  // With no txid there is nothing to look up in a history, yet the coin it names must still count
  // as held.
  stake({}, {coin('4')});
  auto rotation = [&](bool tombstone, char c, std::string_view gateway) {
    MUST(registration::note_rotation_broadcast(
        db, tombstone, {.txid = id(c), .spent = {{.txid = id(c), .vout = 0}}}, gateway, "testnet"));
  };
  rotation(false, 'e', "http://127.0.0.1:3");
  // A rotation's journal of an older build names no gateway.
  rotation(true, 'f', "");

  // The rows are in the order open_payments returns them: wallet sends, registration payments,
  // tickets, stakes, rotations. part has a meaning for tickets alone; the other rows expect its
  // default, Commit.
  struct Listed {
    PaymentJournal journal;
    std::string txid;
    std::string commitment_hex;
    TicketPart part;
    std::vector<std::string> stake_txids;
    bool tombstone;
    bool rechecked;
  } expected[] = {
      {PaymentJournal::WalletSend, id('a'), "", TicketPart::Commit, {}, false, true},
      {PaymentJournal::RegistrationPayment, id('1'), "", TicketPart::Commit, {}, false, true},
      {PaymentJournal::TavidTicket, id('5'), id('d'), TicketPart::Reveal, {}, false, true},
      {PaymentJournal::RelayStake,
       id('6'),
       "",
       TicketPart::Commit,
       {id('6'), id('7')},
       false,
       true},
      {PaymentJournal::RelayStake, id('3'), "", TicketPart::Commit, {id('3')}, false, false},
      {PaymentJournal::RelayStake, "", "", TicketPart::Commit, {}, false, false},
      {PaymentJournal::Rotation, id('e'), "", TicketPart::Commit, {}, false, true},
      {PaymentJournal::Rotation, id('f'), "", TicketPart::Commit, {}, true, false},
  };
  const auto listed = MUST(open_payments(db));
  // Must be an assertion that stops the test, because the loop indexes expected by the position in
  // listed.
  ASSERT_EQ(listed.size(), std::size(expected));
  for (size_t i = 0; i < listed.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& payment = listed[i];
    const auto& want = expected[i];
    EXPECT_EQ(payment.journal, want.journal);
    EXPECT_EQ(payment.record.txid, want.txid);
    // Whatever form a journal stores its state in, the listed record must carry one that is_open
    // accepts, since the recheck ignores the others.
    EXPECT_TRUE(is_open(payment.record));
    EXPECT_EQ(payment.commitment_hex, want.commitment_hex);
    EXPECT_EQ(payment.part, want.part);
    EXPECT_EQ(payment.stake_txids, want.stake_txids);
    EXPECT_EQ(payment.tombstone, want.tombstone);
    EXPECT_EQ(can_be_rechecked(payment), want.rechecked);
  }
  // A package's child is the transaction the gateway may report.
  EXPECT_EQ(listed[3].record.gateway_txid, id('7'));

  // What the recheck cannot ask about still holds its coins; the payment being paid again
  // does not.
  EXPECT_EQ(MUST(coins_held_in_profile(db, id('E'))),
            (std::set<std::string>{id('c') + ":1", coin('1'), coin('5'), coin('6'), coin('4'),
                                   coin('f')}));
}

}  // namespace
}  // namespace messenger_app::wallet
