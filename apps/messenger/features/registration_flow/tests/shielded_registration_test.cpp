// The shielded payment's helper program for real: stand-in helpers (small /bin/sh programs that
// keep the request they were sent and answer a prepared reply) found through the environment,
// pinned by their BLAKE3 digest as the b3sum tool computes it, run with one request and read
// back; the reply reader's field rules; the network labels; the flow's refusals before any
// gateway is asked; and the payment journalled before its broadcast.
#include "messenger_app/registration/shielded_registration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/encoding.h"
#include "base/utf8.h"
#include "messenger_app/first_contact/testing/chain_gateways.h"
#include "messenger_app/registration/gateway_config.h"
#include "messenger_app/registration/payment_account.h"
#include "messenger_app/registration/registration_payment.h"
#include "messenger_app/registration/registration_text.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_app/wallet/held_coins.h"
#include "messenger_app/wallet/send_journal.h"
#include "messenger_gateway_client/chain_profiles.h"
#include "messenger_gateway_client/wire_hex.h"
#include "messenger_onchain_pay/payment_keys.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/kv.h"
#include "registration_fixtures.h"

namespace messenger_app::registration {
namespace {

using messenger_app::testing::EnvGuard;
using messenger_app::testing::kTransport;
using messenger_app::testing::put;
using messenger_app::testing::put_text;
using messenger_app::testing::scratch_db;
using messenger_app::testing::TempDir;
namespace wallet = messenger_app::wallet;

// A reply that the reader accepts. The 7 in output_ciphers is there to be skipped, as only the
// object beside it comes back as a cipher. The network id 1413568001 is 0x54415601, the form in
// which a test below compares it.
constexpr std::string_view kGoodReply =
    R"({"raw_hex":"0400","txid":"ab","output_ciphers":[{"cmu":"01","epk":"02","enc":"03"},7],)"
    R"("ivk32":"aa","sapling_sighash_network_id_activation_height":0,)"
    R"("sapling_sighash_network_id":1413568001,"sapling_sighash_form":"V1"})";

// Reads the whole file as text. A file that cannot be opened gives an empty string, not an error,
// so a helper that never ran looks like an empty request.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The digest as the b3sum tool prints it.
std::string b3sum(const std::filesystem::path& path) {
  // The --no-names option leaves only the digest on the line. The single quotes keep a path with
  // spaces in one piece, but a path that itself holds a single quote would break the command.
  std::string command = "b3sum --no-names '" + path.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  // Room for the 64 hex digits, the line end and the closing zero.
  char line[128] = {};
  const bool read = pipe && std::fgets(line, sizeof line, pipe);
  if (pipe) ::pclose(pipe);
  // Empty when the pipe did not open or the tool printed nothing, so a caller that needs a real
  // digest has to check its length, as the pinning test does.
  return read ? std::string(base::trim(line)) : "";
}

class ShieldHelper : public ::testing::Test {
 protected:
  // A helper that keeps its request in "request.json" and answers `reply` with `status`.
  std::filesystem::path helper(std::string_view reply, int status = 0) {
    // The counter gives each helper its own file, so a later helper does not change the bytes, and
    // with them the digest, of an earlier one.
    const auto path = dir.path() / ("tavrin-shield-pay-" + std::to_string(count++));
    // The stream is a temporary, closed at the end of this statement. That matters because the
    // system may refuse to execute a file still open for writing. printf '%s' prints the reply as
    // it stands, percent signs and backslashes included, but the reply sits in single quotes and
    // so must not contain one.
    std::ofstream(path) << "#!/bin/sh\ncat > '" << (dir.path() / "request.json").string()
                        << "'\nprintf '%s' '" << reply << "'\nexit " << status << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }

  // Only the network label varies between calls. Of the three sapling_sighash fields one is set
  // and two are empty, so the request shows both how a number and how a missing value are written.
  base::Result<ShieldBuilt, std::string> run(std::string_view network = "testnet") {
    return build_shield_via_helper_with_network_params(ShieldRequest{
        .seed = seed,
        .network = network,
        .memo = memo,
        .shield_amount = 1000,
        .fee_rate = 2,
        .change_index = 0,
        .expiry_height = 0,
        .chain_height = 77,
        .sapling_sighash_activation_height = std::nullopt,
        .utxos = utxos,
        .sapling_sighash_network_id_activation_height = 5,
        .sapling_sighash_network_id = std::nullopt,
    });
  }

  TempDir dir;
  int count = 0;
  base::Bytes seed = messenger_app::testing::byte_range(32);
  // The two leading bytes are set and the other 510 are zero, which makes the hex form 1024 digits
  // long.
  std::array<uint8_t, 512> memo{0x54, 0x52};
  // The txid mixes letter cases on purpose: the request must carry it as given, not lower-cased.
  std::vector<messenger_onchain_pay::Utxo> utxos = {
      {.txid = "Ff" + std::string(62, '0'), .vout = 4, .value = 9000, .script = {0x00, 0x14},
       .chain = 1, .index = 3}};
};

TEST_F(ShieldHelper, OneRequestInKeyOrderAndTheReplyRead) {
  EnvGuard bin("TAVRIN_SHIELD_PAY_BIN", helper(kGoodReply).c_str());
  // With no pin in the environment the helper runs unchecked. This is not the same as an empty
  // pin, which the next test shows being refused.
  EnvGuard pin("TAVRIN_SHIELD_PAY_SHA256", nullptr);
  // Upper-case letters and outer spaces in the label are accepted, and the request below carries
  // the canonical "testnet".
  auto built = run(" TestNet ");
  ASSERT_TRUE(built.has_value()) << built.error();
  EXPECT_EQ(built->raw_hex, "0400");
  EXPECT_EQ(built->ivk32, "aa");
  EXPECT_EQ(built->output_ciphers, (std::vector<ShieldCipher>{{"01", "02", "03"}}));
  EXPECT_EQ(built->sapling_sighash_network_id, 0x54415601u);
  // The reply's "V1" is read into the number 1.
  EXPECT_EQ(built->sapling_sighash_form, 1);

  // Two set bytes give the four digits 5452, and 510 zero bytes give 1020 zeros.
  const std::string memo_hex = "5452" + std::string(1020, '0');
  // The comparison is byte for byte, so it also fixes that there is no white space and no final
  // line end. Keys are in alphabetical order in the request and in each coin, empty optionals are
  // written as null, and a coin's value goes out as "amount".
  EXPECT_EQ(file_text(dir.path() / "request.json"),
            R"({"chain_height":77,"change_index":0,"expiry_height":0,"fee_rate":2,"memo_hex":")" +
                memo_hex +
                R"(","network":"testnet","sapling_sighash_activation_height":null,)"
                R"("sapling_sighash_network_id":null,"sapling_sighash_network_id_activation_height":5,)"
                R"("seed_hex":"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",)"
                R"("shield_amount":1000,"utxos":[{"amount":9000,"chain":1,"index":3,)"
                R"("script_hex":"0014","txid":"Ff)" +
                std::string(62, '0') + R"(","vout":4}]})");
}

TEST_F(ShieldHelper, FindingPinningAndRunningRefusals) {
  const auto good = helper(kGoodReply);
  {
    // This guard lives only inside the braces, so the checks after them start from the working
    // helper and not from the absent path.
    EnvGuard bin("TAVRIN_SHIELD_PAY_BIN", (dir.path() / "absent").c_str());
    EXPECT_EQ(run().error(), "shield helper not found at " + (dir.path() / "absent").string());
  }
  EnvGuard bin("TAVRIN_SHIELD_PAY_BIN", good.c_str());
  const std::string digest = b3sum(good);
  // Stops here if the b3sum tool is missing or failed. Otherwise an empty digest would show up
  // later as a confusing pin failure.
  ASSERT_EQ(digest.size(), 64u);
  const std::string mismatch = "shield helper hash mismatch (refusing to run an unpinned binary)";
  {
    // A pin that is set but empty counts as a pin that does not match, not as no pin, so a blank
    // setting cannot switch the check off.
    EnvGuard pin("TAVRIN_SHIELD_PAY_SHA256", "");
    EXPECT_EQ(run().error(), mismatch);
  }
  {
    std::string upper = digest;
    // The cast is needed because toupper is undefined for negative char values.
    for (char& c : upper) c = char(std::toupper(uint8_t(c)));
    // The pin is compared without regard to letter case or outer spaces.
    EnvGuard pin("TAVRIN_SHIELD_PAY_SHA256", ("  " + upper + " ").c_str());
    EXPECT_TRUE(run().has_value());
    // The pin is checked before the label, and the label before the helper starts.
    std::filesystem::remove(dir.path() / "request.json");
    EXPECT_EQ(run("main").error(),
              "unknown network label \"main\": refusing to build a shielded tx on a guessed network");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "request.json"));
  }
  // The failing helper below is a different file with a different digest, so a pin left over from
  // the good one would hide the failure this check is after.
  EnvGuard no_pin("TAVRIN_SHIELD_PAY_SHA256", nullptr);
  // The reply is complete and valid, but exit status 1 decides: output of a helper that failed is
  // not used.
  EnvGuard failing("TAVRIN_SHIELD_PAY_BIN", helper(kGoodReply, 1).c_str());
  EXPECT_EQ(run().error(), "shield helper failed");
}

// The payment itself over a loopback chain gateway that proves its tip, paid from one coin of
// the profile's receive address through a stand-in helper.
class ShieldedPaymentFlow : public ShieldHelper {
 protected:
  // The members declared below, the store and the gateway among them, are ready before this body
  // runs. The identity seed has to be stored first, because payment_seed reads it from the store.
  ShieldedPaymentFlow() {
    put(db, messenger_store::kIdentitySeedKey, messenger_app::testing::kSeed);
    put_text(db, messenger_store::kAccountKindKey, "private");
    const PaymentSeed payment = MUST(payment_seed(db));
    // The coin must pay the script of the profile's own first receive address, so the script is
    // derived from the same seed as the payment and not written out as a constant.
    const std::string receive =
        hex(MUST(messenger_onchain_pay::derive_address(
                     payment.view(), messenger_onchain_pay::PayNetwork::Testnet, 0, 0))
                .script);
    // One coin of 50000 at output 3 of the transaction whose id is 64 ones. Tests name it as that
    // id followed by ":3".
    gateway->answer_json("/transparent/utxos", R"({"network":"testnet","utxos":[{"txid":")" +
                                                   std::string(64, '1') +
                                                   R"(","vout":3,"scriptPubKey":")" + receive +
                                                   R"(","valueSat":"50000","confirmations":9}]})");
  }

  // The helper from now on answers the payment with this incoming viewing key.
  void helper_answers_ivk(std::string_view ivk32) {
    const auto program =
        helper(R"({"raw_hex":"0400","txid":")" + txid +
               R"(","output_ciphers":[{"cmu":"01","epk":"02","enc":"03"}],"ivk32":")" +
               std::string(ivk32) +
               R"(","sapling_sighash_network_id_activation_height":0,)"
               R"("sapling_sighash_network_id":1413568001,"sapling_sighash_form":"V1"})");
    bin.emplace("TAVRIN_SHIELD_PAY_BIN", program.c_str());
    // The reply is part of the program's text, so each new key changes the digest and the pin has
    // to be computed again from the file just written.
    pin.emplace("TAVRIN_SHIELD_PAY_SHA256", b3sum(program).c_str());
  }

  base::Result<std::string, std::string> pay() {
    namespace fct = messenger_app::first_contact::testing;
    // The first profile carries the test chain's genesis, the same one the gateway below is set up
    // with. The second has a made-up genesis of 64 e's that does not match it.
    const auto profiles = messenger_gateway_client::ChainProfiles::desktop(
        {"testnet-0.3.0-closed", messenger_gateway_client::display_hex(fct::test_chain().genesis)},
        {"testnet-0.2.0", std::string(64, 'e')});
    return pay_and_broadcast_v3(db, gateway->base(), kTransport, "testnet", base::to_hex(memo), {},
                                {.profiles = profiles, .fresh_headers = [](const auto&) {
                                   return messenger_app::first_contact::testing::test_chain()
                                       .fresh_headers();
                                 }});
  }

  // Reads the store afresh on each call, so an expectation sees the state after the latest
  // payment. Only records under the registration payment prefix are returned.
  std::vector<wallet::SendRecord> journal() {
    return MUST(wallet::journalled_sends(db, wallet::kRegistrationPaymentPrefix));
  }

  messenger_store::EncryptedDb db = scratch_db(dir);
  std::unique_ptr<messenger_gateway_client::testing::FakeGateway> gateway =
      messenger_app::first_contact::testing::chain_gateway(
          {.genesis_display = messenger_gateway_client::display_hex(
               messenger_app::first_contact::testing::test_chain().genesis)});
  // The id the helper reports for its transaction. The gateway's accepting reply to /tx/send
  // repeats it, so one value runs through the helper, the journal and the broadcast.
  const std::string txid = std::string(64, 'b');
  const std::string ivk = std::string(64, 'c');
  // Optional, so that helper_answers_ivk can put a new guard in place of the old one in the middle
  // of a test.
  std::optional<EnvGuard> bin;
  std::optional<EnvGuard> pin;
};

// It is journalled before its broadcast with every coin offered to the helper (which does not
// say which it spends), those coins are held while the gateway's answer is unclear, and paying
// again settles the journal when the gateway takes it.
TEST_F(ShieldedPaymentFlow, ThePaymentHoldsEveryCoinOfferedWhileItsAnswerIsUnclear) {
  helper_answers_ivk(ivk);
  const std::string coin = std::string(64, '1') + ":3";
  // A 503 does not say whether the transaction was taken, so the payment must count as unanswered
  // and not as refused.
  gateway->answer("/tx/send", {.status = 503, .body = "busy"});
  auto unanswered = pay();
  ASSERT_FALSE(unanswered.has_value());
  ASSERT_EQ(journal().size(), 1u) << unanswered.error();
  EXPECT_EQ(journal()[0].txid, txid);
  EXPECT_EQ(journal()[0].state, wallet::kSendUnanswered);
  EXPECT_EQ(journal()[0].spent, std::vector<std::string>{coin});
  EXPECT_TRUE(MUST(wallet::coins_held_in_profile(db)).contains(coin));

  // Paid again once the gateway says it does not know the first: with the same coin.
  gateway->answer_json("/transparent/history", R"({"network":"testnet","transactions":[]})");
  gateway->answer_json("/tx/send", R"({"network":"testnet","txid":")" + txid + "\"}");
  auto sent = pay();
  ASSERT_TRUE(sent.has_value()) << sent.error();
  EXPECT_EQ(*sent, txid);
  // Still one record: the helper reports the same txid for the second payment, and its record is
  // settled rather than joined by another.
  ASSERT_EQ(journal().size(), 1u);
  EXPECT_EQ(journal()[0].state, wallet::kSendSent);
  EXPECT_FALSE(MUST(wallet::coins_held_in_profile(db)).contains(coin));
  // The key is stored as the 32 decoded bytes, not as the 64 hex digits the helper wrote.
  EXPECT_EQ(messenger_store::get_blob(db, kV3IvkKey), base::from_hex(ivk).value());
}

// An earlier shielded attempt offered coins 1:3 and 2:0 and had no clear answer. Waiting in the
// gateway's mempool, it is the payment and the helper is not run; unknown to the gateway once
// 2:0 is gone, the helper is offered what is left of those coins only, not the larger coin
// beside them, so that the two transactions cannot both be mined.
TEST_F(ShieldedPaymentFlow, ARepaymentOffersTheHelperOnlyWhatIsLeftOfTheEarlierCoins) {
  helper_answers_ivk(ivk);
  const std::string earlier(64, 'a');
  const PaymentSeed payment = MUST(payment_seed(db));
  const std::string receive =
      hex(MUST(messenger_onchain_pay::derive_address(
                   payment.view(), messenger_onchain_pay::PayNetwork::Testnet, 0, 0))
              .script);
  auto utxo = [&](char id, int vout, int value) {
    return R"({"txid":")" + std::string(64, id) + R"(","vout":)" + std::to_string(vout) +
           R"(,"scriptPubKey":")" + receive + R"(","valueSat":")" + std::to_string(value) +
           R"(","confirmations":9})";
  };
  // Replaces the single coin set up by the fixture. Coin 1:3 is still there, 4:0 is the larger
  // newcomer with 900000, and 2:0 is missing from the list, which is how it counts as gone.
  gateway->answer_json("/transparent/utxos", R"({"network":"testnet","utxos":[)" +
                                                 utxo('1', 3, 50000) + "," +
                                                 utxo('4', 0, 900000) + "]}");
  gateway->answer_json("/tx/send", R"({"network":"testnet","txid":")" + txid + "\"}");
  // Height 0 marks a transaction that waits in the mempool and is in no block yet.
  const std::string waiting = R"({"txid":")" + earlier + R"(","height":0,"scriptPubKeys":[")" +
                              receive + "\"]}";
  for (bool in_mempool : {true, false}) {
    SCOPED_TRACE(in_mempool ? "in the mempool" : "unknown");
    // Both passes share one store, so the journal is emptied first. Without this the second pass
    // would also find what the first one left.
    MUST(messenger_store::delete_blobs_with_prefix(db, wallet::kRegistrationPaymentPrefix));
    MUST(wallet::record_signed_send(db,
                                    {.txid = earlier,
                                     .raw_tx = "00",
                                     .network = "testnet",
                                     .gateway = gateway->base(),
                                     .spent = {std::string(64, '1') + ":3",
                                               std::string(64, '2') + ":0"},
                                     .signed_at = 1700000000},
                                    wallet::kRegistrationPaymentPrefix));
    // Recording comes first, since settling refers to a record by its txid. The two steps together
    // leave the journal as a payment without a clear answer would.
    MUST(wallet::settle_send(db, earlier, wallet::kSendUnanswered, {}, {},
                             wallet::kRegistrationPaymentPrefix));
    gateway->answer_json("/transparent/history", R"({"network":"testnet","transactions":[)" +
                                                     std::string(in_mempool ? waiting : "") +
                                                     "]}");
    // Clears the request of an earlier run, so that the file's presence tells whether the helper
    // ran in this pass. On the first pass there is nothing to remove, which is not an error.
    std::filesystem::remove(dir.path() / "request.json");
    // The gateway keeps counting across passes, so the check compares with the count before the
    // payment instead of with zero.
    const size_t sent_before = messenger_app::first_contact::testing::asked(*gateway, "/tx/send");
    auto paid = pay();
    ASSERT_TRUE(paid.has_value()) << paid.error();
    if (in_mempool) {
      EXPECT_EQ(*paid, earlier);
      EXPECT_FALSE(std::filesystem::exists(dir.path() / "request.json"));
      EXPECT_EQ(messenger_app::first_contact::testing::asked(*gateway, "/tx/send"), sent_before);
      continue;
    }
    EXPECT_EQ(*paid, txid);
    const std::string request = file_text(dir.path() / "request.json");
    // This check also guards the next one: were the request missing or empty, the search for the 4
    // coin would find nothing and pass for the wrong reason. A run of 64 equal digits other than 0
    // can here only be a coin's txid, as the memo's long run is of zeros.
    EXPECT_NE(request.find(std::string(64, '1')), std::string::npos) << request;
    EXPECT_EQ(request.find(std::string(64, '4')), std::string::npos) << request;
  }
}

// Only the incoming viewing key finds the payment's output on the chain: without it stored, a
// paid registration could never be confirmed, so nothing is sent.
TEST_F(ShieldedPaymentFlow, NothingIsSentUnlessTheViewingKeyIsStored) {
  struct Case {
    const char* name;
    std::string ivk32;
    bool store_refuses;
    std::string error;
  };
  // The first three cases miss in different ways: valid hex that is too short, nothing at all, and
  // the right length with letters that are not hex. The last one has a good key, so its failure
  // can only come from the store.
  const Case cases[] = {
      {"one byte", "aa", false,
       "the shield helper gave no 32-byte incoming viewing key (ivk32); nothing was sent"},
      {"none", "", false,
       "the shield helper gave no 32-byte incoming viewing key (ivk32); nothing was sent"},
      {"not hex", std::string(64, 'z'), false,
       "the shield helper gave no 32-byte incoming viewing key (ivk32); nothing was sent"},
      {"store refuses", ivk, true,
       "cannot store the incoming viewing key (database error: refused); nothing was sent"},
  };
  // The gateway would take the payment, so a count of zero sends below is due to the refusal and
  // not to a gateway that fails.
  gateway->answer_json("/tx/send", R"({"network":"testnet","txid":")" + txid + "\"}");
  for (const Case& c : cases) {
    helper_answers_ivk(c.ivk32);
    if (c.store_refuses) {
      // The trigger aborts only an insert of the viewing key's row, and other keys can still be
      // written. Its message "refused" is the one that appears inside the expected error.
      MUST(db.connection().execute(
          "CREATE TEMP TRIGGER refuse_ivk BEFORE INSERT ON security_state WHEN NEW.key = '" +
          std::string(kV3IvkKey) + "' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    }
    const auto refused = pay();
    ASSERT_FALSE(refused.has_value()) << c.name;
    EXPECT_EQ(refused.error(), c.error) << c.name;
    EXPECT_EQ(messenger_app::first_contact::testing::asked(*gateway, "/tx/send"), 0u) << c.name;
    // The refusal comes without a trace: no journal record and, as checked next, no stored key.
    EXPECT_TRUE(journal().empty()) << c.name;
    EXPECT_EQ(messenger_store::get_blob(db, kV3IvkKey), std::nullopt) << c.name;
    if (c.store_refuses) MUST(db.connection().execute("DROP TRIGGER refuse_ivk"));
  }
}

TEST(ShieldHelperReply, FieldRulesInOrder) {
  struct Case {
    std::string reply;
    std::string refusal;
  };
  // Ends with a comma, so that a case can put its remaining fields straight after it.
  const std::string rest =
      R"("sapling_sighash_network_id_activation_height":10,"sapling_sighash_network_id":2,)";
  // Each reply satisfies the rules before the one it breaks, which fixes the order of the checks:
  // JSON, output_ciphers, activation height, network id, signing form, raw_hex, txid. 4294967296
  // is one more than 32 bits hold, 5.0 is refused although its value is whole, and "v1" fails
  // because the form is case-sensitive. An empty raw_hex is accepted, so that case moves on to the
  // missing txid.
  const Case cases[] = {
      {"not json", "bad helper output"},
      {R"({"a":1} {"b":2})", "bad helper output"},
      {R"({"output_ciphers":{}})", "no output_ciphers"},
      {R"({"output_ciphers":[]})",
       "D-537: helper did not return its activation profile; update the helper"},
      {R"({"output_ciphers":[],"sapling_sighash_network_id_activation_height":4294967296})",
       "D-537: helper did not return its activation profile; update the helper"},
      {R"({"output_ciphers":[],"sapling_sighash_network_id_activation_height":1,)"
       R"("sapling_sighash_network_id":5.0})",
       "D-537: helper did not return its network id; update the helper"},
      {R"({"output_ciphers":[],)" + rest + R"("sapling_sighash_form":"v1"})",
       "D-537: helper did not return a recognized signing form; update the helper"},
      {R"({"output_ciphers":[],)" + rest + R"("sapling_sighash_form":"V0","raw_hex":1})",
       "no raw_hex"},
      {R"({"output_ciphers":[],)" + rest + R"("sapling_sighash_form":"V0","raw_hex":""})",
       "no txid"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_shield_helper_response(base::as_bytes(c.reply)).error(), c.refusal) << c.reply;

  // White space around the object and an unknown field do no harm.
  auto plain = parse_shield_helper_response(base::as_bytes(
      "\n " + std::string(R"({"output_ciphers":[],)") + rest +
      R"("sapling_sighash_form":"V0","raw_hex":"00","txid":"t","extra":[1,2]} )"));
  ASSERT_TRUE(plain.has_value()) << plain.error();
  // The reader lets a missing ivk32 through as an empty string. It is the payment flow that
  // refuses it, before anything is sent.
  EXPECT_EQ(plain->ivk32, "");
  EXPECT_EQ(plain->sapling_sighash_network_id_activation_height, 10u);
  EXPECT_EQ(plain->sapling_sighash_form, 0);
}

TEST(ShieldNetworkLabel, FourWordsOnly) {
  EXPECT_EQ(canonical_network_label(" TestNet "), "testnet");
  EXPECT_EQ(canonical_network_label("DEVNET"), "devnet");
  EXPECT_EQ(canonical_network_label("mainnet"), "mainnet");
  EXPECT_EQ(canonical_network_label("regtest"), "regtest");
  // Near misses are not completed to the label they resemble, and an empty label does not fall
  // back to a default.
  for (std::string_view other : {"main", "test", "tavrin", ""})
    EXPECT_EQ(canonical_network_label(other), std::nullopt) << other;
}

TEST(ShieldedPayment, RefusedBeforeAnyGatewayIsAsked) {
  TempDir dir;
  auto db = scratch_db(dir);
  put(db, messenger_store::kIdentitySeedKey, messenger_app::testing::kSeed);
  put_text(db, messenger_store::kAccountKindKey, "ghost");
  // 1024 digits are 512 bytes, the right length, so the first refusal below can only be about the
  // account kind.
  const std::string memo(1024, '0');
  EXPECT_EQ(pay_and_broadcast_v3(db, messenger_app::testing::kDown, kTransport, "testnet", memo)
                .error(),
            kSigningRefused);
  put_text(db, messenger_store::kAccountKindKey, "private");
  // 1022 digits are valid hex for 511 bytes, so the length is refused. The 1023 digits in the next
  // call do not make whole bytes and fail earlier, as hex.
  EXPECT_EQ(pay_and_broadcast_v3(db, messenger_app::testing::kDown, kTransport, "testnet",
                                 std::string(1022, '0'))
                .error(),
            "memo must be 512 bytes");
  EXPECT_EQ(pay_and_broadcast_v3(db, messenger_app::testing::kDown, kTransport, "testnet",
                                 std::string(1023, '0'))
                .error(),
            "bad memo hex");
}

}  // namespace
}  // namespace messenger_app::registration
