/*
 * Exercises the messenger's payment account on a scratch profile database with fake gateways
 * standing in for the network. The PaymentAccount fixture stores an account kind and an identity
 * seed first, because seed derivation reads both; its helpers then build gateway answers around
 * scripts derived from that same seed. A gateway test loads an answer into a FakePayGateway, makes
 * the call, and compares the result or the exact error text, in places also the requests the
 * gateway recorded. An answer stays loaded until it is replaced, so later checks in a test often
 * lean on an earlier one. Tests written with plain TEST need neither database nor gateway.
 */
#include "messenger_app/registration/payment_account.h"

#include <gtest/gtest.h>

#include "messenger_app/first_contact/gateway_pins.h"
#include "messenger_app/registration/gateway_config.h"
#include "messenger_app/registration/gateway_failover.h"
#include "messenger_app/registration/payment_history.h"
#include "messenger_app/registration/registration_text.h"
#include "messenger_app/registration/wallet_income.h"
#include "messenger_app/testing/failing_reads.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_onchain_pay/payment_keys.h"
#include "messenger_onchain_pay/testing/fake_pay_gateway.h"
#include "messenger_store/account_keys.h"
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
using pay::testing::FakePayGateway;
using ClientKind = pay::client::ClientError::Kind;
namespace gw_records = messenger_gateway_client;


// The request body of "/transparent/utxos" and "/transparent/history".
struct ScriptsAsked {
  static constexpr std::string_view kJsonName = "ScriptsAsked";
  std::vector<std::string> scripts;
  uint32_t limit = 0;
  // Only limit is marked as defaulted. The history request also carries an offset, which has no
  // field here: parsing accepts the extra key, and the history test looks for it in the raw body
  // instead.
  template <class V>
  void fields(V& v) {
    v("scriptPubKeys", scripts);
    v("limit", limit, wire_json::defaulted);
  }
};

// Starts each test as an ordinary account that may have a payment seed. Tests that want a refusal
// overwrite or delete what the constructor stored.
class PaymentAccount : public ::testing::Test {
 protected:
  // The kind decides whether a seed is allowed at all, and the identity seed is what it is derived
  // from. Both must be in place before the first payment_seed call, since the result of that call
  // is stored and returned by later ones.
  PaymentAccount() {
    put_text(db, messenger_store::kAccountKindKey, "open");
    put(db, messenger_store::kIdentitySeedKey, byte_range(32, 1));
  }

  // Derives the expected script straight from the pay library, so the tests compare the account
  // code with a separate derivation. Chain 0 is receive and chain 1 is change: script(1, 3) is the
  // fourth change script. The network is fixed to testnet.
  std::string script(uint32_t chain, uint32_t index) {
    PaymentSeed seed = MUST(payment_seed(db));
    return hex(MUST(pay::derive_address(seed.view(), pay::PayNetwork::Testnet, chain, index)).script);
  }
  // The extra text is spliced in just before the closing brace, so it has to begin with its own
  // comma, as in ,"coinbase":true. The value travels as a JSON string. Each output made here has
  // the same txid and vout, so tests tell them apart by script and value.
  static std::string utxo(std::string_view script_hex, uint64_t value, std::string_view extra = "") {
    return R"({"txid":")" + std::string(64, '1') + R"(","vout":3,"scriptPubKey":")" +
           std::string(script_hex) + R"(","valueSat":")" + std::to_string(value) + "\"" +
           std::string(extra) + "}";
  }
  // Names testnet as the answering chain, which the collection compares with the label it was
  // asked for. An answer from another chain has to be written out by hand, as CollectionRefusals
  // does.
  static std::string utxos(const std::vector<std::string>& list) {
    std::string out = R"({"network":"testnet","utxos":[)";
    for (size_t i = 0; i < list.size(); ++i) out += (i ? "," : "") + list[i];
    return out + "]}";
  }

  // The directory is declared before the database, so it exists when scratch_db opens a file in it
  // and is destroyed only after the database has closed.
  TempDir dir;
  messenger_store::EncryptedDb db = scratch_db(dir);
};

// Covers the three states a stored seed can be in: absent (derived and written together with its
// scheme mark), of the wrong length (derived again), and 32 bytes long (returned as it is).
TEST_F(PaymentAccount, SeedIsDerivedOnceAndStored) {
  PaymentSeed first = MUST(payment_seed(db));
  EXPECT_EQ(messenger_store::get_blob(db, messenger_store::kPaymentSeedKey),
            base::Bytes(first.view().begin(), first.view().end()));
  EXPECT_EQ(blob_str(db, kPaymentSeedSchemeKey), "main-root-wallet-v1");
  EXPECT_TRUE(MUST(payment_seed(db)) == first);

  // A stored value of the wrong length is replaced by the same derivation.
  put(db, messenger_store::kPaymentSeedKey, byte_range(31));
  // With the scheme mark deleted as well, finding it again below shows that the second derivation
  // wrote it; otherwise the mark left by the first call would satisfy the check.
  ASSERT_TRUE(messenger_store::delete_blob(db, kPaymentSeedSchemeKey).has_value());
  EXPECT_TRUE(MUST(payment_seed(db)) == first);
  EXPECT_EQ(messenger_store::get_blob(db, messenger_store::kPaymentSeedKey)->size(), 32u);
  EXPECT_EQ(blob_str(db, kPaymentSeedSchemeKey), "main-root-wallet-v1");

  // A stored seed of 32 bytes is the answer, whatever the identity seed.
  put(db, messenger_store::kPaymentSeedKey, byte_range(32, 100));
  PaymentSeed stored = MUST(payment_seed(db));
  EXPECT_EQ(base::Bytes(stored.view().begin(), stored.view().end()), byte_range(32, 100));
}

TEST_F(PaymentAccount, SeedRefusals) {
  put_text(db, messenger_store::kAccountKindKey, "ghost");
  EXPECT_EQ(payment_seed(db).error(), "mini-wallet: «Vazovo» is wallet-less — no payment seed");
  put(db, messenger_store::kAccountKindKey,
      base::Bytes{0xff});  // not UTF-8: no kind we know, so enforced
  EXPECT_EQ(payment_seed(db).error(), "mini-wallet: «Vazovo» is wallet-less — no payment seed");
  // Both refusals come before anything is written: a wallet-less account must not end up with a
  // payment seed in its database.
  EXPECT_EQ(messenger_store::get_blob(db, messenger_store::kPaymentSeedKey), std::nullopt);
  // No stored kind is an ordinary account: its seed is derived.
  ASSERT_TRUE(messenger_store::delete_blob(db, messenger_store::kAccountKindKey).has_value());
  EXPECT_TRUE(payment_seed(db).has_value());
  // The seed derived a moment ago has to go. A stored seed of 32 bytes is returned without looking
  // at the identity seed, so the two refusals below would never be reached.
  ASSERT_TRUE(messenger_store::delete_blob(db, messenger_store::kPaymentSeedKey).has_value());

  put_text(db, messenger_store::kAccountKindKey, "open");
  // A seed one byte short is reported as corrupt, a deleted one as absent; the two texts let a
  // caller tell damage from a profile that has no identity seed.
  put(db, messenger_store::kIdentitySeedKey, byte_range(31));
  EXPECT_EQ(payment_seed(db).error(), "mini-wallet: corrupt identity seed");
  ASSERT_TRUE(messenger_store::delete_blob(db, messenger_store::kIdentitySeedKey).has_value());
  EXPECT_EQ(payment_seed(db).error(), "mini-wallet: no identity seed to derive from");

  // The wallet-less room is refused even with a stored seed, as is a kind kept as no bytes
  // and one that cannot be read at all: either may be an onion-only account's.
  put(db, messenger_store::kPaymentSeedKey, byte_range(32));
  put_text(db, messenger_store::kAccountKindKey, "max");
  EXPECT_EQ(payment_seed(db).error(), "mini-wallet: «Vazovo» is wallet-less — no payment seed");
  // Writes the kind as SQL text instead of a blob. The letters are the same "open" that permits a
  // seed elsewhere in this test, so the refusal below shows that the storage type counts and not
  // just the content.
  ASSERT_TRUE(db.connection()
                  .execute("INSERT OR REPLACE INTO security_state(key, value) "
                           "VALUES ('account_kind', 'open')")
                  .has_value());
  EXPECT_EQ(payment_seed(db).error(), "mini-wallet: «Vazovo» is wallet-less — no payment seed");
  put_text(db, messenger_store::kAccountKindKey, "open");
  // Success is required here first, so that the refusal after make_unreadable can only come from
  // the failing read and not from something left over from the steps above.
  ASSERT_TRUE(payment_seed(db).has_value());
  messenger_app::testing::make_unreadable(db, messenger_store::kAccountKindKey);
  EXPECT_EQ(payment_seed(db).error(), "mini-wallet: «Vazovo» is wallet-less — no payment seed");
}

// Labels are matched after trimming blanks and ignoring case, but only as whole words: "main" is
// not taken as short for mainnet, nor is a longer name that merely ends in testnet. Two labels,
// devnet and regtest, lead to the same network.
TEST(PaymentNetworkLabels, Table) {
  struct Case {
    std::string_view label;
    std::optional<pay::PayNetwork> network;
  } cases[] = {
      {" TestNet \t", pay::PayNetwork::Testnet}, {"DEVNET", pay::PayNetwork::Regtest},
      {"regtest", pay::PayNetwork::Regtest},     {"mainnet", pay::PayNetwork::Mainnet},
      {"main", std::nullopt},                    {"tavrin-testnet", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_pay_network(c.label), c.network) << c.label;
  // The error quotes the label exactly as given, leading space included, although matching itself
  // works on the trimmed form.
  EXPECT_EQ(pay_network(" main").error(),
            "unknown network label \" main\": refusing to derive an address on a guessed network "
            "(expected one of mainnet, testnet, devnet, regtest — any letter case)");
}

// Five outputs go in and two come out. Kept are the 1000 on the receive script and the 60 mined
// output with 100 confirmations. Dropped are the 7 on a foreign script, the 9 whose script is ours
// but in upper case, and the 50 mined output with 99 confirmations, one short of the limit.
TEST_F(PaymentAccount, CollectionKeepsTheAccountsSpendableOutputs) {
  FakePayGateway gateway;
  std::string receive = script(0, 0), change = script(1, 3);
  std::string upper = receive;
  for (char& c : upper) c = char(std::toupper(c));
  gateway.answer_json(
      "/transparent/utxos",
      utxos({utxo(receive, 1000), utxo("0014" + std::string(40, 'f'), 7), utxo(upper, 9),
             utxo(change, 50, R"(,"coinbase":true,"confirmations":99)"),
             utxo(change, 60, R"(,"coinbase":true,"confirmations":100)")}));
  auto collected = collect_payment_utxos(db, gateway.base(), kTransport, " testnet ");
  ASSERT_TRUE(collected.has_value()) << collected.error();
  ASSERT_EQ(collected->utxos.size(), 2u);
  EXPECT_EQ(collected->utxos[0].value, 1000u);
  EXPECT_EQ(collected->utxos[0].txid, std::string(64, '1'));
  EXPECT_EQ(collected->utxos[0].vout, 3u);
  EXPECT_EQ(hex(collected->utxos[0].script), receive);
  // The gateway names only the script; chain and index are recovered by finding it among the
  // derived ones, so change script 3 comes back as {1, 3}.
  EXPECT_EQ((std::pair{collected->utxos[1].chain, collected->utxos[1].index}), (std::pair{1u, 3u}));
  EXPECT_EQ(collected->network, pay::PayNetwork::Testnet);
  // The trimmed label decides the network, while the client keeps the label as the caller wrote
  // it, blanks and all.
  EXPECT_EQ(collected->client.network(), " testnet ");
  // The balance is the sum of the same kept outputs, 1000 + 60. This call makes a request of its
  // own, which is why two are recorded below.
  EXPECT_EQ(MUST(payment_balance_sats(db, gateway.base(), kTransport, "testnet")), 1060u);

  // One request naming the 40 scripts, receive chain first.
  auto asked = gateway.requests_to("/transparent/utxos");
  ASSERT_EQ(asked.size(), 2u);
  auto body = MUST(wire_json::from_json<ScriptsAsked>(std::string_view(asked[0].body)));
  ASSERT_EQ(body.scripts.size(), 40u);
  // The order is fixed: positions 0 to 19 are the receive chain and 20 to 39 the change chain, so
  // position 20 is change script 0.
  EXPECT_EQ(body.scripts[0], receive);
  EXPECT_EQ(body.scripts[19], script(0, 19));
  EXPECT_EQ(body.scripts[20], script(1, 0));
}

// Separates an account with nothing to spend from a gateway that gave a bad answer. The first two
// refusals count as a balance of zero; a script mismatch, a wrong chain and an HTTP failure must
// surface as errors, or a faulty gateway would look like an empty wallet.
TEST_F(PaymentAccount, CollectionRefusals) {
  FakePayGateway gateway;
  PaymentSeed seed = MUST(payment_seed(db));
  // Fetched up front because the message for an empty account tells the user which address to send
  // coins to.
  std::string address = MUST(payment_receive_address(db, "testnet"));
  // Loads an answer and returns the refusal it causes. An unexpected success becomes a default
  // Text error, so the test fails on the compared text instead of reading an error that is not
  // there. The answer stays on the gateway for the balance calls that follow.
  auto refusal = [&](std::string answer) {
    gateway.answer_json("/transparent/utxos", std::move(answer));
    auto collected = collect_payment_utxos_typed(seed, gateway.base(), kTransport, "testnet");
    return collected.has_value() ? PayReadError(pay_read::Text{}) : collected.error();
  };

  auto empty = refusal(utxos({}));
  EXPECT_EQ(display(empty), "no funds in the messenger payment account — send coins to " +
                                address + " first");
  EXPECT_TRUE(means_empty_account(empty));
  auto immature = refusal(utxos({utxo(script(0, 1), 5, R"(,"coinbase":true,"confirmations":99)")}));
  EXPECT_EQ(display(immature),
            "no spendable funds in the messenger payment account yet — its mined outputs need 100 "
            "confirmations");
  EXPECT_TRUE(means_empty_account(immature));
  // The immature output is still the gateway's answer here: collecting refuses it, but the balance
  // turns that refusal into 0.
  EXPECT_EQ(MUST(payment_balance_sats(db, gateway.base(), kTransport, "testnet")), 0u);

  // Outputs that are none of the account's: the gateway is wrong, the wallet is not empty.
  auto mismatch = refusal(utxos({utxo("0014ff", 5)}));
  EXPECT_EQ(display(mismatch), "gateway returned UTXOs that don't match our payment addresses");
  // The two predicates differ on this case alone: a mismatch leaves nothing to collect, yet it is
  // no proof of a zero balance. Code that reports a balance has to ask means_zero_balance.
  EXPECT_TRUE(means_empty_account(mismatch));
  EXPECT_FALSE(means_zero_balance(mismatch));
  EXPECT_EQ(payment_balance_sats(db, gateway.base(), kTransport, "testnet").error(),
            "gateway returned UTXOs that don't match our payment addresses");

  // The list is empty as well, but the chain is compared first, so the refusal is about the
  // network and does not pass for an empty account.
  auto foreign = refusal(R"({"network":"mainnet","utxos":[]})");
  EXPECT_EQ(display(foreign), "ChainMismatch");
  EXPECT_FALSE(means_empty_account(foreign));
  gateway.answer("/transparent/utxos", {.status = 502});
  EXPECT_EQ(payment_balance_sats(db, gateway.base(), kTransport, "testnet").error(), "Status(502)");
  EXPECT_EQ(collect_payment_utxos_with_seed(seed, gateway.base(), kTransport, "main").error(),
            pay_network("main").error());
  // An https gateway needs a pinned key. kTransport carries none and no pin was remembered for
  // this host, so the call is refused with a pin error, not a connection error.
  EXPECT_EQ(collect_payment_utxos_with_seed(seed, "https://pay.example", kTransport, "testnet").error(),
            "SpkiPinMissing");
}

// Decides which failures move on to the next gateway. A 503 or a refused connection does; a 404
// ends the search, and its error is prefixed with the base that gave it.
TEST_F(PaymentAccount, BalanceFailover) {
  PaymentSeed seed = MUST(payment_seed(db));
  FakePayGateway first, second, third;
  first.answer("/transparent/utxos", {.status = 503});
  third.answer_json("/transparent/utxos", utxos({utxo(script(0, 0), 5)}));
  // The second answers 404 (nothing routed): the failover stops there.
  std::vector<std::string> bases = {first.base(), second.base(), third.base()};
  EXPECT_EQ(payment_balance_sats_with_seed_failover(seed, bases, kTransport, "testnet").error(),
            second.base() + ": Status(404)");
  EXPECT_EQ(first.requests_to("/transparent/utxos").size(), 1u);
  EXPECT_EQ(second.requests_to("/transparent/utxos").size(), 1u);
  EXPECT_TRUE(third.requests().empty());

  // The result pairs the balance with the base that supplied it, here 5 from the third gateway
  // after the first address could not be reached.
  std::vector<std::string> down_then_up = {kDown, third.base()};
  EXPECT_EQ(MUST(payment_balance_sats_with_seed_failover(seed, down_then_up, kTransport, "testnet")),
            (std::pair<uint64_t, std::string>{5, third.base()}));
  // From here on the second gateway answers with an empty list. That counts as a full answer, so
  // the result is 0 from it and the 5 held by the third is never fetched.
  second.answer_json("/transparent/utxos", utxos({}));
  std::vector<std::string> empty_first = {second.base(), third.base()};
  EXPECT_EQ(MUST(payment_balance_sats_with_seed_failover(seed, empty_first, kTransport, "testnet")),
            (std::pair<uint64_t, std::string>{0, second.base()}));
  // When each gateway fails over, the error gives their number and quotes the last failure, here
  // the 503 still loaded on the first fake.
  std::vector<std::string> all_down = {kDown, first.base()};
  EXPECT_EQ(payment_balance_sats_with_seed_failover(seed, all_down, kTransport, "testnet").error(),
            every_gateway_unavailable(2, first.base() + ": Status(503)"));
  EXPECT_EQ(payment_balance_sats_with_seed_failover(seed, {}, kTransport, "testnet").error(),
            kNoGatewayConfigured);
}

// Checks where the pin of an https gateway comes from: first the remembered book, then the
// transport's own setting.
TEST_F(PaymentAccount, TheDoorUsesTheRememberedPin) {
  PaymentSeed seed = MUST(payment_seed(db));
  FakePayGateway pinned{FakePayGateway::Https{}}, other{FakePayGateway::Https{}};
  pinned.answer_json("/transparent/utxos", utxos({utxo(script(0, 0), 5)}));
  const first_contact::GatewayTarget book[] = {{pinned.base(), pinned.pin()}};
  first_contact::remember_gateway_pins(book);
  // The collection receives no database and a transport without a pin, so success means the book
  // supplied it. The blanks around the base show that it is trimmed before the lookup.
  EXPECT_TRUE(collect_payment_utxos_typed(seed, " " + pinned.base() + " ", kTransport, "testnet")
                  .has_value());

  // The transport's own pin when the book has none: another key is refused at the handshake.
  messenger_relay_client::TransportConfig transport = kTransport;
  transport.tls_pin = messenger_relay_client::RelayTlsPin{.current = pinned.pin().digest()};
  // Making the client opens no connection, so the wrong pin goes unnoticed here and shows only at
  // the first request, as Unavailable.
  auto refused = pay_client_door(other.base(), transport);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->server_info().error(), pay::client::ClientError(ClientKind::Unavailable));

  // A proxy asked for without further settings is refused when the client is made, for https and
  // for a loopback address alike; nothing falls back to a direct connection. Setting
  // proxy_required alone has the same result.
  EXPECT_EQ(pay_client_door(pinned.base(), {.use_proxy = true}).error(),
            pay::client::ClientError(ClientKind::ProxyRequired));
  EXPECT_EQ(pay_client_door("http://127.0.0.1:1", {.use_proxy = true}).error(),
            pay::client::ClientError(ClientKind::ProxyRequired));
  EXPECT_EQ(pay_client_door("http://127.0.0.1:1", {.proxy_required = true}).error(),
            pay::client::ClientError(ClientKind::ProxyRequired));
}

// No size given means the largest page, not the smallest; 0 is raised to 1 and 500 lowered to 200.
TEST(HistoryPageSize, GivenHeldWithinOneAndTwoHundred) {
  EXPECT_EQ(history_page_size(std::nullopt), 200u);
  EXPECT_EQ(history_page_size(0), 1u);
  EXPECT_EQ(history_page_size(50), 50u);
  EXPECT_EQ(history_page_size(500), 200u);
}

TEST_F(PaymentAccount, HistoryPageAsksTheFortyScripts) {
  FakePayGateway gateway;
  // The last of the forty scripts is used, so a match proves that the whole change chain was
  // derived and asked for.
  std::string ours = script(1, 19);
  // Of the three rows one is good. The second names our script but has the txid "x", hence
  // Malformed; the third has a well-formed txid but the script "00", hence NotOurScript. Bad rows
  // are tallied and do not spoil the page.
  gateway.answer_json("/transparent/history",
                      R"({"network":"testnet","transactions":[{"txid":")" + std::string(64, 'a') +
                          R"(","scriptPubKeys":[")" + ours + R"("]},{"txid":"x","scriptPubKeys":[")" +
                          ours + R"("]},{"txid":")" + std::string(64, 'b') + R"(","scriptPubKeys":["00"]}]})");
  GatewayConfig config{.url = gateway.base(), .backup_url = kDown};
  // Asks for 1000 rows from offset 7; the size is cut to 200 before it is sent, the offset goes
  // out unchanged.
  auto page = payment_history(db, "testnet", config, kTransport, 1000, 7);
  ASSERT_TRUE(page.has_value()) << page.error();
  ASSERT_EQ(page->accepted.size(), 1u);
  EXPECT_EQ(page->accepted[0].ours, std::vector<std::string>{ours});
  EXPECT_EQ(history_refusal_tally(page->refused),
            (std::vector<HistoryRefusalTally>{{"Malformed", 1}, {"NotOurScript", 1}}));
  // The gateway's height, which the rows' confirmations count up to.
  EXPECT_EQ(page->tip_height, 100u);
  auto asked = gateway.requests_to("/transparent/history");
  ASSERT_EQ(asked.size(), 1u);
  auto body = MUST(wire_json::from_json<ScriptsAsked>(std::string_view(asked[0].body)));
  EXPECT_EQ(body.limit, 200u);
  ASSERT_EQ(body.scripts.size(), 40u);
  EXPECT_EQ(body.scripts.front(), script(0, 0));
  EXPECT_EQ(body.scripts.back(), ours);
  EXPECT_NE(asked[0].body.find(R"("offset":7)"), std::string::npos);

  // A gateway that does not tell its height still gives its rows.
  gateway.answer("/server/info", {.status = 503});
  page = payment_history(db, "testnet", config, kTransport, 0, 0);
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ(page->accepted.size(), 1u);
  EXPECT_EQ(page->tip_height, std::nullopt);

  EXPECT_EQ(payment_history(db, "Main", config, kTransport, 0, 0).error(), pay_network("Main").error());
  gateway.answer("/transparent/history", {.status = 502});
  // With the main gateway at 502 and the backup unreachable, the error is the bare status, without
  // the base prefix that the balance failover adds.
  EXPECT_EQ(payment_history(db, "testnet", config, kTransport, 0, 0).error(), "Status(502)");
  EXPECT_EQ(history_refusal_tally({}), std::vector<HistoryRefusalTally>{});
}

// The first half of each row plays no part. Kinds are sorted by name, whatever order the rows come
// in, and no rows give an empty text, not a zero count.
TEST(HistoryRefusalSummary, KindsCountedInNameOrder) {
  using messenger_onchain_pay::client::HistoryRefusal;
  using Rows = std::vector<std::pair<std::string, HistoryRefusal>>;
  struct Case {
    Rows rows;
    std::string summary;
  } cases[] = {
      {{{"t1", HistoryRefusal::Malformed},
        {"t2", HistoryRefusal::ChainDisagrees},
        {"t3", HistoryRefusal::Malformed}},
       "ChainDisagrees×1, Malformed×2"},
      {{{"t1", HistoryRefusal::NotOurScript}}, "NotOurScript×1"},
      {{}, ""},
      {{{"a", HistoryRefusal::NotOurScript},
        {"b", HistoryRefusal::NoScriptsNamed},
        {"c", HistoryRefusal::ChainDisagrees},
        {"d", HistoryRefusal::Malformed}},
       "ChainDisagrees×1, Malformed×1, NoScriptsNamed×1, NotOurScript×1"},
  };
  for (const auto& c : cases) EXPECT_EQ(history_refusal_summary(c.rows), c.summary) << c.summary;
}

TEST(WalletIncome, SharesAndTheMedian) {
  // Builds an epoch with a fixed total of 100; relay_count is taken from the list, so a relay
  // listed twice is counted twice.
  auto epoch = [](uint64_t index, std::vector<std::pair<std::string, uint64_t>> relays) {
    gw_records::RelayEpoch e{.epoch_index = index, .total_paid_sat = 100, .relay_count = relays.size()};
    for (auto& [address, amount] : relays) e.per_relay.push_back({address, amount});
    return e;
  };
  // The empty address makes the result fall back to the address that was asked about. Ten payouts
  // are supplied so that the cut to eight can be seen.
  gw_records::RelayPayouts payouts{.address = "", .total_paid_sat = 77};
  for (uint64_t i = 0; i < 10; ++i) payouts.payouts.push_back({.height = i, .amount_sat = i});

  // One epoch is too few for an estimate, although its share still appears in the summary.
  std::vector<gw_records::RelayEpoch> one = {epoch(1, {{"me", 5}})};
  WalletIncome single = assemble_wallet_income(payouts, one, "me");
  EXPECT_EQ(single.estimate, std::nullopt);
  EXPECT_EQ(single.address, "me");
  EXPECT_EQ(single.recent_payouts.size(), 8u);
  EXPECT_EQ(single.total_paid_sat, 77u);
  EXPECT_EQ(single.epochs_summary, (std::vector<EpochIncome>{{1, 5, 100, 1}}));

  // When a relay is listed twice the first entry counts, so the shares are 7 and 10 and their
  // median is 17 / 2, rounded down to 8. Taking the 99 would give 54.
  std::vector<gw_records::RelayEpoch> two = {epoch(1, {{"other", 1}, {"me", 7}, {"me", 99}}),
                                            epoch(2, {{"me", 10}})};
  EXPECT_EQ(assemble_wallet_income(payouts, two, "me").estimate, 8u);
  // Addresses are compared with case: "Me" matches no relay, and the epoch stays in the summary
  // with a share of 0.
  EXPECT_EQ(assemble_wallet_income(payouts, two, "Me").epochs_summary[0].my_sat, 0u);

  // Only the first four epochs enter the median. Sorted they are 1, 3, 9 and the largest uint64,
  // which gives (3 + 9) / 2; with the fifth included the answer would be 9.
  std::vector<gw_records::RelayEpoch> five = {
      epoch(1, {{"me", 1}}), epoch(2, {{"me", 9}}), epoch(3, {{"me", 3}}),
      epoch(4, {{"me", UINT64_MAX}}), epoch(5, {{"me", 1000}})};
  WalletIncome income = assemble_wallet_income(payouts, five, "me");
  EXPECT_EQ(income.estimate, 6u);  // 3 and 9 in the middle of the first four
  payouts.address = "payout";
  std::string json = wire_json::to_json(assemble_wallet_income(payouts, one, "me"));
  EXPECT_TRUE(json.starts_with(R"({"address":"payout","total_paid_sat":77,"recent_payouts":[)"));
  // A missing estimate is written as null and the method text is still present, so a reader of the
  // JSON finds both keys in either case.
  EXPECT_TRUE(json.ends_with(
      R"("epochs_summary":[{"epoch_index":1,"my_sat":5,"total_sat":100,"relay_count":1}],"estimate":null,"estimate_method":"median of my share over the last ≤4 completed epochs"})"));
}

}  // namespace
}  // namespace messenger_app::registration
