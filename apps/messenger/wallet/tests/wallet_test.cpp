/*
 * Checks two parts of the wallet: the address and balance shown for a network label, and the
 * journal that follows a payment from signed to settled. The first part compares against addresses
 * derived directly from the same seed. The second works on a scratch database in a temporary
 * directory and reads the journal back through the functions that wrote it.
 */
#include <gtest/gtest.h>

#include "messenger_app/testing/profile_test_support.h"
#include "messenger_app/wallet/send_journal.h"
#include "messenger_app/wallet/wallet_sides.h"
#include "messenger_onchain_pay/payment_keys.h"

namespace messenger_app::wallet {
namespace {

using messenger_onchain_pay::PayNetwork;

TEST(WalletSides, AddressOfTheLabelledNetworkAndTheBalanceRead) {
  const base::Bytes seed(32, 0x42);
  auto testnet = MUST(messenger_onchain_pay::derive_address(seed, PayNetwork::Testnet, 0, 0)).text;
  auto regtest = MUST(messenger_onchain_pay::derive_address(seed, PayNetwork::Regtest, 0, 0)).text;
  // The balance is either a number or an error text. With an error the address is still expected,
  // and the text lands in transparent_error. Labels match in any letter case, and "devnet" gives
  // the regtest address.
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
    // The expected values leave both shielded fields at their defaults, so the comparison above
    // would follow a changed default; these lines pin the actual values.
    EXPECT_EQ(got->shielded_balance, std::nullopt);
    EXPECT_EQ(got->shielded_reason, "shielded-scan-unavailable");
  }

  // The label holds a quote to show that the message escapes it.
  EXPECT_EQ(sides(seed, "main\"net", uint64_t(1)).error(),
            "unknown network label \"main\\\"net\": refusing to derive an address on a guessed "
            "network (expected one of mainnet, testnet, devnet, regtest — any letter case)");
  // The main network's coin type is not set: its keys are refused, not derived on another.
  EXPECT_EQ(sides(seed, "mainnet", uint64_t(1)).error(), "MainnetDisabled");
}

// `dir` must stay declared before `db`: the database is opened in it, and members are destroyed in
// reverse order, so the database goes before its directory.
class SendJournal : public ::testing::Test {
 protected:
  messenger_app::testing::TempDir dir;
  messenger_store::EncryptedDb db = messenger_app::testing::scratch_db(dir);

  // The id is repeated to a 64-character txid, so 'a' and 'b' give distinct records. Both spend
  // the same coin, which the journal accepts. State, gateway txid and outcome keep their defaults
  // until a settlement.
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

TEST_F(SendJournal, SignedThenSettledSurvivesReopening) {
  ASSERT_TRUE(record_signed_send(db, record('a')).has_value());
  ASSERT_TRUE(record_signed_send(db, record('b')).has_value());
  ASSERT_TRUE(settle_send(db, std::string(64, 'a'), kSendSent, "AAAA", "").has_value());
  ASSERT_TRUE(
      settle_send(db, std::string(64, 'b'), kSendRefused, "", "Rejected(\"bad\")").has_value());

  // A second handle on the same directory reads what was stored, not what the first handle may
  // keep in memory.
  auto reopened = messenger_app::testing::scratch_db(dir);
  auto sends = MUST(journalled_sends(reopened));
  SendRecord sent = record('a');
  // Written as literals, not as kSendSent and kSendRefused, so that a change of the stored
  // spelling fails the test.
  sent.state = "sent";
  sent.gateway_txid = "AAAA";
  SendRecord refused = record('b');
  refused.state = "refused";
  refused.outcome = "Rejected(\"bad\")";
  EXPECT_EQ(sends, (std::vector<SendRecord>{sent, refused}));
}

// Settling an unknown txid must name it in the error and leave the journal empty, not add a
// record.
TEST_F(SendJournal, NoSettlementWithoutARecord) {
  EXPECT_EQ(settle_send(db, std::string(64, 'f'), kSendSent, "x", "").error(),
            "no journalled payment " + std::string(64, 'f'));
  EXPECT_TRUE(MUST(journalled_sends(db)).empty());
}

}  // namespace
}  // namespace messenger_app::wallet
