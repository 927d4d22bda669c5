// Paying for a registration from a real SQLCipher profile's payment account through a loopback
// payment gateway: the signing gate, the spend set after a broadcast of unknown fate, the
// refusal words, the fallback journal, refusals before and after the broadcast, the hook that
// records a transaction before it leaves, the journal that holds a registration's coins while
// its answer is unclear, the coins of open wallet payments left alone, and the
// live price against a loopback chain gateway.
#include "messenger_app/registration/registration_payment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "base/encoding.h"
#include "messenger_app/registration/gateway_config.h"
#include "messenger_app/registration/payment_account.h"
#include "messenger_app/registration/registration_text.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/failing_reads.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_app/wallet/held_coins.h"
#include "messenger_app/wallet/send_journal.h"
#include "messenger_gateway_client/testing/fake_gateway.h"
#include "messenger_onchain_pay/payment_keys.h"
#include "messenger_onchain_pay/testing/fake_pay_gateway.h"
#include "messenger_registration/record.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/kv.h"
#include "registration_fixtures.h"

namespace messenger_app::registration {
namespace {

using messenger_app::testing::byte_range;
using messenger_app::testing::kDown;
using messenger_app::testing::kTransport;
using messenger_app::testing::put;
using messenger_app::testing::put_text;
using messenger_app::testing::scratch_db;
using messenger_app::testing::TempDir;
using pay::client::ClientError;
using pay::testing::FakePayGateway;

// A registration record's OP_RETURN script.
std::string record_script_hex() {
  // Built with an empty Open first, then given its two fields, which start with different bytes.
  // The payment functions take the finished script as hex text, so the encoded record is wrapped
  // and converted here.
  messenger_registration::record::OnchainRecord record{
      messenger_registration::record::OnchainRecord::Open{}};
  record.value = messenger_registration::record::OnchainRecord::Open{{0x11}, {0x22}};
  return hex(messenger_registration::record::op_return_script(record.encode()));
}

// An ordinary account whose payment address holds one coin according to a loopback gateway. Tests
// change the gateway's answers and the profile's rows, pay, then read three things back: the
// result, the number of broadcasts and the journals.
class RegistrationPayment : public ::testing::Test {
 protected:
  RegistrationPayment() {
    put_text(db, messenger_store::kAccountKindKey, "open");
    put(db, messenger_store::kIdentitySeedKey, byte_range(32, 1));
    // Runs after the two rows above are written: the fixture stores no payment seed of its own, so
    // payment_seed has to work from what the profile already holds.
    PaymentSeed seed = MUST(payment_seed(db));
    // The listed coin must be locked to a script the account can sign for, so the script is
    // derived from the profile's own seed, at the first address (0, 0) on testnet.
    const std::string receive =
        hex(MUST(pay::derive_address(seed.view(), pay::PayNetwork::Testnet, 0, 0)).script);
    // One coin of 50000, output 3 of the transaction 11…1, which later tests write as "11…1:3".
    // The value travels as a JSON string, while vout is a number.
    gateway.answer_json("/transparent/utxos", R"({"network":"testnet","utxos":[{"txid":")" +
                                                  std::string(64, '1') +
                                                  R"(","vout":3,"scriptPubKey":")" + receive +
                                                  R"(","valueSat":"50000","confirmations":9}]})");
  }

  // Pays with the test's own hook, called with the signed transaction before it is sent. An empty
  // optional lets it go out, a returned string stops it and becomes part of the refusal. The
  // second callback does nothing here; tests that read the registration journal call
  // pay_and_broadcast instead.
  base::Result<std::string, std::string> pay(const RecordBeforeSend& hook) {
    return pay_and_broadcast_with(std::nullopt, gateway.base(), "testnet", record_script_hex(),
                                  {hook, [](const auto&, std::string_view) {}}, db, kTransport);
  }
  // Counts the sends since the fixture was built and is never reset, so tests compare it with an
  // earlier count or with a running total.
  size_t broadcasts() const { return gateway.requests_to("/tx/send").size(); }
  // A payment whose only coin is held back: refused with the reason, nothing more sent.
  void expect_refused_for_a_held_coin(const base::Result<std::string, std::string>& refused,
                                      size_t sent_before) const {
    // In a helper a failed ASSERT leaves the helper alone, not the calling test. It is here to
    // keep error() from being read on a success.
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().find("(1 coin(s) held back: an earlier payment without a clear "
                                   "answer spends them)"),
              std::string::npos)
        << refused.error();
    EXPECT_EQ(broadcasts(), sent_before);
  }

  TempDir dir;
  messenger_store::EncryptedDb db = scratch_db(dir);
  FakePayGateway gateway;
};

TEST_F(RegistrationPayment, SigningGate) {
  struct Case {
    std::string_view kind;
    std::optional<std::string_view> watch_only;
    bool allowed;
  };
  // Only the exact text "1" marks the account watch-only among these values: "true", "11" and "0"
  // still sign. The kind is checked apart from that: "open" and "private" pass, "ghost" is refused
  // even with no watch-only row.
  const Case cases[] = {
      {"open", std::nullopt, true}, {"open", "1", false},           {"open", "true", true},
      {"open", "11", true},         {"ghost", std::nullopt, false}, {"private", "0", true},
  };
  for (const Case& c : cases) {
    put_text(db, messenger_store::kAccountKindKey, c.kind);
    if (c.watch_only) {
      put_text(db, kWatchOnlyKey, *c.watch_only);
    } else {
      // The cases share one profile, so the row must be removed for an absent flag to be tested;
      // otherwise the previous case's value would still be there.
      ASSERT_TRUE(messenger_store::delete_blob(db, kWatchOnlyKey).has_value());
    }
    auto gate = assert_payment_signing_allowed(db);
    EXPECT_EQ(gate.has_value(), c.allowed) << c.kind << " " << c.watch_only.value_or("-");
    if (!c.allowed) {
      EXPECT_EQ(gate.error(), kSigningRefused);
    }
  }
  // No stored kind is an ordinary account; a kind that is not text is none we know.
  ASSERT_TRUE(messenger_store::delete_blob(db, kWatchOnlyKey).has_value());
  ASSERT_TRUE(messenger_store::delete_blob(db, messenger_store::kAccountKindKey).has_value());
  EXPECT_TRUE(assert_payment_signing_allowed(db).has_value());
  // The byte 0xff never occurs in valid UTF-8, so this value is not text although "open" follows
  // it. It must be refused, unlike the missing kind just above.
  put(db, messenger_store::kAccountKindKey, base::Bytes{0xff, 'o', 'p', 'e', 'n'});
  EXPECT_EQ(assert_payment_signing_allowed(db).error(), kSigningRefused);
  // A refused account asks no gateway.
  put_text(db, kWatchOnlyKey, "1");
  EXPECT_EQ(
      pay_and_broadcast(gateway.base(), "testnet", record_script_hex(), db, kTransport).error(),
      kSigningRefused);
  // Covers the whole test: neither the direct gate calls nor the refused payment asked the gateway
  // for anything, not even for the list of coins.
  EXPECT_TRUE(gateway.requests().empty());
}

// A kind that is kept but cannot be read may be an onion-only account's: such an account signs
// nothing and asks no gateway, though its payment seed is stored and its other entries read.
TEST_F(RegistrationPayment, AnAccountWhoseKindCannotBeReadSignsNothing) {
  struct Case {
    const char* name;
    std::function<void(messenger_store::EncryptedDb&)> keep_kind;
  };
  const Case cases[] = {
      {"a value that is no bytes",
       [](messenger_store::EncryptedDb& db) {
         // Written by SQL because the put helpers store bytes or text. The integer 42 leaves a row
         // that exists but cannot be read as a blob.
         ASSERT_TRUE(db.connection()
                         .execute("INSERT OR REPLACE INTO security_state(key, value) "
                                  "VALUES ('account_kind', 42)")
                         .has_value());
       }},
      {"an ordinary kind whose read fails",
       [](messenger_store::EncryptedDb& db) {
         // The kind is first stored as one that would be allowed, so the refusal can only come
         // from the failed read. Since a missing kind passes the gate, a failed read must not be
         // treated as a missing one.
         put_text(db, messenger_store::kAccountKindKey, "open");
         messenger_app::testing::make_unreadable(db, messenger_store::kAccountKindKey);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir other;
    messenger_store::EncryptedDb account = scratch_db(other);
    // The seed is stored directly and watch-only is "0", which leaves the unreadable kind as the
    // one reason to refuse.
    put(account, messenger_store::kPaymentSeedKey, byte_range(32, 9));
    put_text(account, kWatchOnlyKey, "0");
    c.keep_kind(account);
    auto gate = assert_payment_signing_allowed(account);
    ASSERT_FALSE(gate.has_value());
    EXPECT_EQ(gate.error(), kSigningRefused);
    auto paid =
        pay_and_broadcast(gateway.base(), "testnet", record_script_hex(), account, kTransport);
    // The txid is read from the result only if the assertion fails, that is, when there is one to
    // print.
    ASSERT_FALSE(paid.has_value()) << *paid;
    EXPECT_EQ(paid.error(), kSigningRefused);
  }
  EXPECT_TRUE(gateway.requests().empty());
}

TEST(SpendSetAfterUnknownPrior, OnlyThePriorInputsThatAreLeft) {
  auto utxo = [](char digit, uint32_t vout) {
    return pay::Utxo{.txid = std::string(64, digit), .vout = vout, .value = 1000};
  };
  // Three coins that differ in both txid and output number. The ids helper below writes each as
  // its first digit and vout, so the whole set reads "a0b1c2".
  const std::vector<pay::Utxo> collected = {utxo('a', 0), utxo('b', 1), utxo('c', 2)};
  auto ids = [](const std::vector<pay::Utxo>& set) {
    std::string out;
    for (const auto& u : set) out += u.txid.substr(0, 1) + std::to_string(u.vout);
    return out;
  };
  struct Case {
    std::optional<std::vector<PriorInput>> prior;
    std::string spend;
  };
  // No prior and an empty prior both leave the set whole. A prior with inputs narrows it and never
  // falls back: {b, 2} matches nothing, because the collected coin is b:1 and the output number
  // must agree too, so the result is empty and not all three coins.
  const Case cases[] = {
      {std::nullopt, "a0b1c2"},
      {std::vector<PriorInput>{}, "a0b1c2"},
      // In collected order, whatever the prior order; the txid compared without case.
      {std::vector<PriorInput>{{std::string(64, 'C'), 2}, {std::string(64, 'a'), 0}}, "a0c2"},
      // One already spent: what is left of them, never the other coins (which could pay twice).
      {std::vector<PriorInput>{{std::string(64, 'a'), 0}, {std::string(64, 'd'), 0}}, "a0"},
      {std::vector<PriorInput>{{std::string(64, 'b'), 2}}, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ids(spend_set_after_unknown_prior(collected, c.prior)), c.spend);
  // With nothing collected the result is empty even though a prior input is named: inputs are
  // picked from the collected coins, never made up from the prior list.
  EXPECT_TRUE(spend_set_after_unknown_prior({}, std::vector<PriorInput>{{"x", 0}}).empty());
}

TEST(BroadcastRefusalWords, ByKind) {
  EXPECT_EQ(broadcast_refusal_words(ClientError::Kind::Unavailable), "шлюз недоступен");
  EXPECT_EQ(broadcast_refusal_words(ClientError::status(503)), "шлюз ответил HTTP 503");
  // A rejection passes the gateway's own reason through unchanged and leaves out the 400, while a
  // bare status is worded with its number. The payment tests below find the same reason after a
  // prefix.
  EXPECT_EQ(broadcast_refusal_words(ClientError::rejected("min relay fee not met", 400)),
            "min relay fee not met");
  EXPECT_EQ(broadcast_refusal_words(ClientError::Kind::SpkiPinMissing),
            "у сетевого платёжного шлюза нет пина SPKI — без пина он не спрашивается");
}

TEST_F(RegistrationPayment, TheJournalKeepsItsNewest32Notes) {
  EXPECT_TRUE(truc_journal(db).empty());
  // A journal that cannot be parsed reads as empty and does not block writing: the notes added
  // below replace this text.
  put_text(db, kTrucJournalKey, "not json");
  EXPECT_TRUE(truc_journal(db).empty());
  std::vector<std::string> notes;
  // Fills the journal exactly to its limit with n0 to n31. The empty list that follows changes
  // nothing, and "newest" is the 33rd note, so n0 drops out and n1 becomes the front.
  for (int i = 0; i < 32; ++i) notes.push_back("n" + std::to_string(i));
  note_truc_journal(db, notes);
  note_truc_journal(db, std::vector<std::string>{});
  note_truc_journal(db, std::vector<std::string>{"newest"});
  auto journal = truc_journal(db);
  ASSERT_EQ(journal.size(), 32u);
  EXPECT_EQ(journal.front(), "n1");
  EXPECT_EQ(journal.back(), "newest");
}

TEST_F(RegistrationPayment, BroadcastThroughTheGateway) {
  gateway.answer_json("/tx/send",
                      R"({"network":"testnet","txid":")" + std::string(64, 'e') + "\"}");
  std::vector<std::string> recorded;
  // The hook gets the transaction signed here, with its own txid, while the gateway answers ee…e.
  // The payment returns the gateway's txid, so the recorded one is counted but not compared with
  // it.
  auto txid = pay([&](const pay::SignedTx& tx) {
    recorded.push_back(tx.txid);
    return std::optional<std::string>();
  });
  ASSERT_TRUE(txid.has_value()) << txid.error();
  EXPECT_EQ(*txid, std::string(64, 'e'));  // the gateway's answer
  ASSERT_EQ(recorded.size(), 1u);
  ASSERT_EQ(broadcasts(), 1u);
  EXPECT_NE(gateway.requests_to("/tx/send")[0].body.find(R"({"raw_tx":")"), std::string::npos);
  // Accepted at the first attempt: one broadcast, and no note in the fallback journal.
  EXPECT_TRUE(truc_journal(db).empty());
}

TEST_F(RegistrationPayment, ItsCoinIsHeldBackWhileItsAnswerIsUnclear) {
  namespace wallet = messenger_app::wallet;
  // The journal names a coin as txid, colon, output number, so the fixture's coin is compared in
  // that form.
  const std::string coin = std::string(64, '1') + ":3";
  struct Case {
    std::function<void()> answer;
    std::string_view state;
    // A clear answer frees the coin, whether it is a refusal or an acceptance. After a 503 the
    // transaction may still have gone out, so its coin stays held until that is known.
    bool held;
  } cases[] = {
      {[&] { gateway.answer("/tx/send", {.status = 400, .body = "min relay fee not met"}); },
       wallet::kSendRefused, false},
      {[&] { gateway.answer("/tx/send", {.status = 503, .body = "busy"}); },
       wallet::kSendUnanswered, true},
      {[&] {
         gateway.answer_json("/tx/send",
                             R"({"network":"testnet","txid":")" + std::string(64, 'e') + "\"}");
       },
       wallet::kSendSent, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    // Without this the 503 case would leave an open payment in front of the next one, which would
    // then be handled as a repayment, and the journal would no longer hold a single record.
    MUST(messenger_store::delete_blobs_with_prefix(db, wallet::kRegistrationPaymentPrefix));
    c.answer();
    (void)pay_and_broadcast(gateway.base(), "testnet", record_script_hex(), db, kTransport);
    // Written before the broadcast (a settlement is only ever written over a record), and
    // settled by its answer.
    const auto journal = MUST(wallet::journalled_sends(db, wallet::kRegistrationPaymentPrefix));
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].state, c.state);
    EXPECT_EQ(journal[0].spent, std::vector<std::string>{coin});
    EXPECT_EQ(journal[0].gateway, gateway.base());
    EXPECT_EQ(journal[0].network, "testnet");
    EXPECT_EQ(MUST(wallet::coins_held_in_profile(db)).contains(coin), c.held);
    // Read without a prefix this is the wallet's own journal. Registration payments are kept under
    // their own prefix and must not appear among wallet sends, though coins_held_in_profile does
    // count their coins.
    EXPECT_TRUE(MUST(wallet::journalled_sends(db)).empty());
  }
  // Registered again while that payment is unanswered and unknown to the gateway, beside a larger
  // coin: the new payment spends exactly the held coin, so at most one of the two can be mined.
  MUST(messenger_store::delete_blobs_with_prefix(db, wallet::kRegistrationPaymentPrefix));
  // An empty history is the gateway saying that it does not know the earlier transaction. Without
  // such an answer the second payment would be refused and not tried with the held coin.
  gateway.answer_json("/transparent/history", R"({"network":"testnet","transactions":[]})");
  gateway.answer("/tx/send", {.status = 503, .body = "busy"});
  (void)pay_and_broadcast(gateway.base(), "testnet", record_script_hex(), db, kTransport);
  PaymentSeed seed = MUST(payment_seed(db));
  const std::string receive =
      hex(MUST(pay::derive_address(seed.view(), pay::PayNetwork::Testnet, 0, 0)).script);
  // Adds a coin of 900000 beside the held one of 50000. A selection by size or by "not held" would
  // take the new coin, and then both payments could be mined.
  gateway.answer_json("/transparent/utxos",
                      R"({"network":"testnet","utxos":[{"txid":")" + std::string(64, '1') +
                          R"(","vout":3,"scriptPubKey":")" + receive +
                          R"(","valueSat":"50000","confirmations":9},{"txid":")" +
                          std::string(64, '2') + R"(","vout":0,"scriptPubKey":")" + receive +
                          R"(","valueSat":"900000","confirmations":9}]})");
  const size_t sent_before = broadcasts();
  (void)pay_and_broadcast(gateway.base(), "testnet", record_script_hex(), db, kTransport);
  EXPECT_EQ(broadcasts(), sent_before + 1);
  // Looks at whatever records the journal holds, without assuming how many there are: none of them
  // may name another coin.
  for (const auto& record : MUST(wallet::journalled_sends(db, wallet::kRegistrationPaymentPrefix)))
    EXPECT_EQ(record.spent, std::vector<std::string>{coin});
}

// An earlier attempt that spent coins 1:3 and 3:1 had no clear answer. The gateway's history
// decides before anything is paid again, whatever its coins look like (one waiting in the
// mempool may still show them unspent): known, mined or waiting, it is the payment and nothing
// is paid. Unknown, it is paid over with what is left of its inputs and with nothing else, even
// where another coin would cover the fee: a transaction beside them could be mined beside it.
TEST_F(RegistrationPayment, ARepaymentAsksWhetherTheEarlierOneWentOutAndSpendsOnlyItsInputs) {
  namespace wallet = messenger_app::wallet;
  PaymentSeed seed = MUST(payment_seed(db));
  const std::string receive =
      hex(MUST(pay::derive_address(seed.view(), pay::PayNetwork::Testnet, 0, 0)).script);
  const std::string earlier(64, 'a');
  // Of the two inputs the earlier attempt spent, this is the one that a permitted repayment may
  // use.
  const std::string remaining = std::string(64, '3') + ":1";
  auto utxo = [&](char id, int vout, int value) {
    return R"({"txid":")" + std::string(64, id) + R"(","vout":)" + std::to_string(vout) +
           R"(,"scriptPubKey":")" + receive + R"(","valueSat":")" + std::to_string(value) +
           R"(","confirmations":9})";
  };
  // A mined transaction comes with a height and a block hash; the waiting one below has height 0
  // and no block hash. Both must count as known to the gateway.
  const std::string mined_row = R"({"txid":")" + earlier + R"(","height":100,"blockHash":")" +
                                std::string(64, 'b') + R"(","scriptPubKeys":[")" + receive +
                                "\"]}";
  const std::string waiting_row = R"({"txid":")" + earlier + R"(","height":0,"scriptPubKeys":[")" +
                                  receive + "\"]}";
  // Returns a function so that the answer is set when its case runs, not while the table is built.
  // The rows are copied into it, because a call such as history("") passes a temporary that is
  // gone by then.
  auto history = [&](const std::string& rows) {
    return [&, rows] {
      gateway.answer_json("/transparent/history",
                          R"({"network":"testnet","transactions":[)" + rows + "]}");
    };
  };
  // 1:3 gone since, 3:1 left, and a larger coin 2:0 that the earlier attempt did not spend.
  const std::string one_left = utxo('2', 0, 900000) + "," + utxo('3', 1, 50000);
  struct Case {
    const char* name;
    std::string utxos;
    std::function<void()> history;
    // True for a single case: the earlier payment is unknown and enough of its inputs is left. The
    // others either return the earlier txid or refuse, and in both cases nothing is broadcast.
    bool pays_anew;
    std::string answer;  // the txid answered, or the start of the refusal
  };
  // In "what is left too small" the coin 3:1 is worth 100 and 2:0 is worth 900000: the answer is
  // still "insufficient funds", because the large coin was no input of the earlier payment. An
  // unreadable history is refused as well, since no answer is not the same as "unknown".
  const Case cases[] = {
      {"mined", one_left, history(mined_row), false, earlier},
      {"waiting, its inputs still listed",
       utxo('1', 3, 50000) + "," + utxo('2', 0, 900000) + "," + utxo('3', 1, 50000),
       history(waiting_row), false, earlier},
      {"history unreadable", one_left,
       [&] { gateway.answer("/transparent/history", {.status = 503}); }, false,
       "прежний платёж регистрации (транзакция " + earlier +
           ") мог уйти в сеть, а шлюз не сказал, знает ли он его"},
      {"unknown", one_left, history(""), true, std::string(64, 'e')},
      {"unknown, what is left too small", utxo('2', 0, 900000) + "," + utxo('3', 1, 100),
       history(""), false, "insufficient funds"},
      {"unknown, none of its inputs left", utxo('2', 0, 900000), history(""), false,
       "прежний платёж регистрации (транзакция " + earlier +
           ") шлюзу не известен, а ни одного его входа не осталось"},
  };
  // The gateway would accept a send in every case, so a payment made where none is due shows up as
  // an extra broadcast and not as a failure that looks like a refusal.
  gateway.answer_json("/tx/send", R"({"network":"testnet","txid":")" + std::string(64, 'e') + "\"}");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MUST(messenger_store::delete_blobs_with_prefix(db, wallet::kRegistrationPaymentPrefix));
    // Puts back the same earlier payment for each case. It is recorded as signed first and then
    // settled as unanswered, the order a real payment goes through.
    MUST(wallet::record_signed_send(db,
                                    {.txid = earlier,
                                     .raw_tx = "00",
                                     .network = "testnet",
                                     .gateway = gateway.base(),
                                     .spent = {std::string(64, '1') + ":3", remaining},
                                     .signed_at = 1700000000},
                                    wallet::kRegistrationPaymentPrefix));
    MUST(wallet::settle_send(db, earlier, wallet::kSendUnanswered, {}, {},
                             wallet::kRegistrationPaymentPrefix));
    gateway.answer_json("/transparent/utxos", R"({"network":"testnet","utxos":[)" + c.utxos + "]}");
    c.history();
    const size_t sent_before = broadcasts();
    auto paid = pay_and_broadcast(gateway.base(), "testnet", record_script_hex(), db, kTransport);
    const auto journal = MUST(wallet::journalled_sends(db, wallet::kRegistrationPaymentPrefix));
    if (c.pays_anew) {
      ASSERT_TRUE(paid.has_value()) << paid.error();
      EXPECT_EQ(broadcasts(), sent_before + 1);
      // The earlier record stays beside the new one and is not overwritten.
      ASSERT_EQ(journal.size(), 2u);
      // The new payment spends what is left of the earlier one's inputs.
      for (const auto& record : journal) {
        // The new record is told apart by its txid, so the check does not depend on the order in
        // which the journal is read.
        if (record.txid != earlier) {
          EXPECT_EQ(record.spent, std::vector<std::string>{remaining});
        }
      }
    } else {
      EXPECT_EQ(broadcasts(), sent_before);
      ASSERT_EQ(journal.size(), 1u);
      if (c.answer == earlier) {
        ASSERT_TRUE(paid.has_value()) << paid.error();
        EXPECT_EQ(*paid, earlier);
        // Finding the payment in the history also settles its record, from unanswered to sent, so
        // its inputs are no longer held and a later call need not ask about it again.
        EXPECT_EQ(journal[0].state, wallet::kSendSent);
      } else {
        ASSERT_FALSE(paid.has_value());
        // Only the start is compared, because the message goes on after it.
        EXPECT_TRUE(paid.error().starts_with(c.answer)) << paid.error();
        // A refusal decides nothing about the earlier payment: it stays unanswered, so the next
        // attempt asks the history again.
        EXPECT_EQ(journal[0].state, wallet::kSendUnanswered);
      }
    }
  }
}

TEST_F(RegistrationPayment, TheCoinsOfOpenWalletPaymentsAreNotSpent) {
  namespace wallet = messenger_app::wallet;
  PaymentSeed seed = MUST(payment_seed(db));
  const std::string receive =
      hex(MUST(pay::derive_address(seed.view(), pay::PayNetwork::Testnet, 0, 0)).script);
  // Both coins have the same value and script, so value gives no reason to prefer one. What
  // differs between the cases is whether the wallet's journal holds 1:3.
  auto coin = [&](char digit, uint32_t vout) {
    return R"({"txid":")" + std::string(64, digit) + R"(","vout":)" + std::to_string(vout) +
           R"(,"scriptPubKey":")" + receive + R"(","valueSat":"50000","confirmations":9})";
  };
  gateway.answer_json("/transparent/utxos", R"({"network":"testnet","utxos":[)" + coin('1', 3) +
                                                "," + coin('2', 0) + "]}");
  gateway.answer_json("/tx/send",
                      R"({"network":"testnet","txid":")" + std::string(64, 'e') + "\"}");
  // A wallet payment spends the first coin; its journal record moves through each state.
  const pay::SpentOutput paid_over{.txid = std::string(64, '1'), .vout = 3};
  const std::string payment = std::string(64, 'd');
  // Recorded without a prefix, so it goes into the wallet's journal and not the registration's. A
  // registration has to respect the coins of both.
  MUST(wallet::record_signed_send(db, {.txid = payment,
                                       .raw_tx = "00",
                                       .network = "testnet",
                                       .gateway = gateway.base(),
                                       .spent = {paid_over.txid + ":3"},
                                       .signed_at = 1}));
  struct Case {
    std::string_view state;
    bool held;
  } cases[] = {{wallet::kSendSigned, true},
               {wallet::kSendUnanswered, true},
               {wallet::kSendRefused, false},
               {wallet::kSendSent, false},
               {wallet::kSendReleased, false}};
  for (const auto& c : cases) {
    // A fresh record is already in the signed state, so the first case needs no settlement. The
    // later ones settle the same record again and again.
    if (c.state != wallet::kSendSigned) MUST(wallet::settle_send(db, payment, c.state, "", ""));
    std::vector<pay::SpentOutput> spent;
    auto txid = pay([&](const pay::SignedTx& tx) {
      spent = tx.spent;
      return std::optional<std::string>();
    });
    ASSERT_TRUE(txid.has_value()) << c.state << ": " << txid.error();
    // An empty list would give a count of 0 and so pass the held cases without showing anything.
    EXPECT_FALSE(spent.empty()) << c.state;
    // While the wallet payment is signed or unanswered its coin must not appear among the inputs.
    // Once it is refused, sent or released, the listed coin is used again, exactly once.
    EXPECT_EQ(std::ranges::count(spent, paid_over), c.held ? 0 : 1) << c.state;
  }

  // Only the held coin left: nothing is sent, and the refusal says why.
  MUST(wallet::settle_send(db, payment, wallet::kSendUnanswered, "", ""));
  // Takes away the free coin 2:0. The account still shows 50000, but all of it is held, so the
  // refusal must name the hold and not just a lack of funds.
  gateway.answer_json("/transparent/utxos",
                      R"({"network":"testnet","utxos":[)" + coin('1', 3) + "]}");
  const size_t sent_before = broadcasts();
  auto refused = pay([](const auto&) { return std::optional<std::string>(); });
  expect_refused_for_a_held_coin(refused, sent_before);
}

TEST_F(RegistrationPayment, RefusalsBeforeAndAfterTheBroadcast) {
  // Bad hex: nothing asked.
  for (std::string_view bad : {"6a0", "6a0g", "zz"}) {
    // The three inputs fail in different ways: "6a0" has an odd number of digits, "6a0g" ends in a
    // letter that is no hex digit, and "zz" has no hex digit at all.
    EXPECT_EQ(pay_and_broadcast(gateway.base(), "testnet", bad, db, kTransport).error(),
              "bad op_return hex");
  }
  EXPECT_TRUE(gateway.requests().empty());

  // A refusal that does not speak of the version: one broadcast.
  gateway.answer("/tx/send", {.status = 400, .body = "min relay fee not met"});
  EXPECT_EQ(pay(RecordBeforeSend([](const auto&) { return std::optional<std::string>(); })).error(),
            "отправка отвергнута: min relay fee not met");
  EXPECT_EQ(broadcasts(), 1u);

  // Refused at both versions: two broadcasts, the journal unchanged.
  gateway.answer("/tx/send", {.status = 400, .body = "truc-violation"});
  EXPECT_EQ(pay([](const auto&) { return std::optional<std::string>(); }).error(),
            "отправка отвергнута: truc-violation");
  // The count runs on through the test: one send from the plain refusal, then two here because a
  // refusal that speaks of the version is tried once more at the other version, which makes three.
  EXPECT_EQ(broadcasts(), 3u);
  // Falling back is not enough for a note: both versions were refused, so nothing is written.
  EXPECT_TRUE(truc_journal(db).empty());

  // A transaction that could not be recorded is never sent.
  EXPECT_EQ(pay([](const auto&) { return std::optional<std::string>("disk full"); }).error(),
            "отправка отвергнута: транзакция не разослана: её не удалось записать в профиль до "
            "рассылки (disk full)");
  // Still three: the hook's "disk full" stopped the transaction after signing and before any
  // request to /tx/send.
  EXPECT_EQ(broadcasts(), 3u);

  // An account without outputs: the collection's words, nothing sent.
  gateway.answer_json("/transparent/utxos", R"({"network":"testnet","utxos":[]})");
  // The refusal names the account's own receive address for the network, so the user knows where
  // to send coins.
  EXPECT_EQ(pay([](const auto&) { return std::optional<std::string>(); }).error(),
            "no funds in the messenger payment account — send coins to " +
                MUST(payment_receive_address(db, "testnet")) + " first");
  EXPECT_EQ(broadcasts(), 3u);
}

TEST(LiveRegistrationPrice, CeilingsAndSilence) {
  messenger_gateway_client::testing::FakeGateway gateway;
  gateway.answer_json("/server/info",
                      messenger_gateway_client::testing::server_info_body(
                          "testnet", swarm_routing::testing::accepted_test_chain().genesis_hex));
  // Sets the activation state and the two minimum fees the gateway reports. Calling it again
  // replaces the earlier answer, so the checks below depend on the latest call.
  auto params = [&](bool active, uint64_t find, uint64_t ghost) {
    gateway.answer_json("/network/params",
                        R"({"network":"testnet","activation_height":0,"tip_height":10,"active":)" +
                            std::string(active ? "true" : "false") + R"(,"min_fee_find_sat":)" +
                            std::to_string(find) + R"(,"min_fee_ghost_sat":)" +
                            std::to_string(ghost) + "}");
  };
  // 2'500'000'000 atoms are the 25.000 TAV of the message, at 100'000'000 atoms to one TAV. The
  // ceiling of 20 TAV is therefore 2'000'000'000 atoms.
  params(true, 2'500'000'000, 2'500'000'000);
  EXPECT_EQ(
      live_reg_price_atoms(gateway.base(), kTransport, true, false).error(),
      "шлюз сообщил цену 25.000 TAV выше клиентского потолка 20 TAV — отказ (проверьте шлюз)");
  // The ceiling depends on the last argument: the same fee that was refused with false is accepted
  // with true.
  EXPECT_EQ(MUST(live_reg_price_atoms(gateway.base(), kTransport, true, true)), 2'500'000'000u);
  // With the third argument false there is no price and no refusal, though the reported fee is
  // above the ceiling.
  EXPECT_EQ(MUST(live_reg_price_atoms(gateway.base(), kTransport, false, false)), std::nullopt);
  params(false, 300, 300);
  // Fees that are reported but not active give no live price: 300 is ignored. An empty price is
  // also what prepare_layer_with_price takes as "use the default".
  EXPECT_EQ(MUST(live_reg_price_atoms(gateway.base(), kTransport, true, false)), std::nullopt);
  // A gateway that cannot be reached gives an empty price, not an error. A price above the ceiling
  // is an error, so the two outcomes stay distinct for the caller.
  EXPECT_EQ(MUST(live_reg_price_atoms(kDown, kTransport, true, false)), std::nullopt);
}

}  // namespace
}  // namespace messenger_app::registration
