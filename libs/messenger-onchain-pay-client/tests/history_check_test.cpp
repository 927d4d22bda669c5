/*
 * Checks how history rows from the gateway are split into accepted and refused, and how its JSON
 * answers become records. check_history_rows takes our scripts and the rows and returns a page
 * with both lists in row order; a refused row is listed by its txid with a single reason. The
 * small helpers build rows from scripts, ids and hashes that are valid unless a case spoils one.
 */
#include <gtest/gtest.h>

#include "base/result.h"
#include "messenger_onchain_pay/client/history_check.h"
#include "messenger_onchain_pay/client/pay_answers.h"

namespace messenger_onchain_pay::client {
namespace {

using R = HistoryRefusal;

const std::string kOurs = "0014" + std::string(40, 'a');
const std::string kOther = "0014" + std::string(40, 'b');
const std::string kHashA(64, 'a');
const std::string kHashB(64, 'b');

// Gives a well-formed id only while c is a hex digit.
std::string txid(char c) { return std::string(64, c); }

RawHistoryItem row(std::string id, int64_t height, std::string hash,
                   std::vector<std::string> scripts) {
  return {.txid = std::move(id),
          .height = height,
          .block_hash = std::move(hash),
          .script_pub_keys = std::move(scripts)};
}

// Each refused row breaks one rule only, so its reason is not in doubt. Height 0 with an empty
// hash passes, while height -1 or a hash that is not 64 hex digits is Malformed. Ids and scripts
// are judged after trimming and lowering, yet the accepted item keeps the gateway's own text.
TEST(HistoryCheck, EachRuleInOrder) {
  std::string upper_id = "  " + std::string(64, 'C') + "\t";
  std::vector<RawHistoryItem> rows = {
      row(upper_id, 0, "", {kOurs}),                           // accepted, text unchanged
      row(txid('1'), 0, "", {" 0014" + std::string(40, 'A')}),  // ours after normalising
      row("short", 5, kHashA, {kOurs}),                        // Malformed txid
      row(txid('2'), -1, "", {kOurs}),                         // Malformed height
      row(txid('3'), 7, "not a hash", {kOurs}),                // Malformed hash
      row(txid('4'), 0, "", {}),                               // NoScriptsNamed
      row(txid('5'), 0, "", {kOther}),                         // NotOurScript
      row(txid('6'), 0, "", {kOther, kOurs, kOurs}),           // ours twice
  };
  HistoryPage page = check_history_rows(std::vector<std::string>{kOurs}, rows);
  ASSERT_EQ(page.accepted.size(), 3u);
  EXPECT_EQ(page.accepted[0].item, rows[0]);
  EXPECT_EQ(page.accepted[0].ours, std::vector<std::string>{kOurs});
  // Passing these checks does not make a row verified; the flag stays set for the caller to see.
  EXPECT_TRUE(page.accepted[0].unverified);
  EXPECT_EQ(page.accepted[1].ours, std::vector<std::string>{kOurs});
  EXPECT_EQ(page.accepted[1].item.script_pub_keys, rows[1].script_pub_keys);
  // ours keeps duplicates: the scripts kOther, kOurs, kOurs give kOurs twice.
  EXPECT_EQ(page.accepted[2].ours, (std::vector<std::string>{kOurs, kOurs}));
  std::vector<std::pair<std::string, R>> refused = {
      {"short", R::Malformed},          {txid('2'), R::Malformed},
      {txid('3'), R::Malformed},        {txid('4'), R::NoScriptsNamed},
      {txid('5'), R::NotOurScript},
  };
  EXPECT_EQ(page.refused, refused);
}

// A clash refuses rows that came before it too, so the hashes of a height have to be gathered
// before its rows are judged. At 100 the first row names a…, and the second brings b…, so rows one
// and three are ChainDisagrees. At 101 both hashes normalise to a…, so there is no clash. One hash
// named at two heights, as kHashA is here, refuses nothing.
TEST(HistoryCheck, HeightsWithTwoBlockHashesRefuseEveryRowThere) {
  std::vector<RawHistoryItem> rows = {
      row(txid('1'), 100, kHashA, {kOurs}),
      row("bad id", 100, std::string(64, 'B'), {kOurs}),  // Malformed, but its hash counts
      row(txid('3'), 100, kHashA, {kOurs}),
      row(txid('4'), 101, kHashA, {kOurs}),
      row(txid('5'), 101, " " + std::string(64, 'A'), {kOurs}),  // the same hash, normalised
      row(txid('6'), 100, kHashB, {kOther}),                   // not ours decides first
  };
  HistoryPage page = check_history_rows(std::vector<std::string>{kOurs}, rows);
  ASSERT_EQ(page.accepted.size(), 2u);
  EXPECT_EQ(page.accepted[0].item.txid, txid('4'));
  EXPECT_EQ(page.accepted[1].item.txid, txid('5'));
  std::vector<std::pair<std::string, R>> refused = {{txid('1'), R::ChainDisagrees},
                                                    {"bad id", R::Malformed},
                                                    {txid('3'), R::ChainDisagrees},
                                                    {txid('6'), R::NotOurScript}};
  // The list holds one reason per row: the malformed row and the foreign one at height 100 keep
  // their own reasons instead of ChainDisagrees.
  EXPECT_EQ(page.refused, refused);
}

TEST(HistoryCheck, HexHelpers) {
  // Trimming covers the non-breaking space U+00A0 as well as ASCII whitespace.
  EXPECT_EQ(norm_hex("\u00a0 AbCdEF\n"), "abcdef");
  EXPECT_EQ(norm_hex("ÄB"), "Äb");  // only ASCII letters are lowered
  EXPECT_TRUE(is_hex64(std::string(32, 'A') + std::string(32, 'f')));
  EXPECT_FALSE(is_hex64(std::string(63, 'a')));
  EXPECT_FALSE(is_hex64(std::string(63, 'a') + "g"));
  // is_hex64 does not trim: this text has 64 characters, but the leading space is no hex digit.
  // Text from outside has to go through norm_hex first.
  EXPECT_FALSE(is_hex64(" " + std::string(63, 'a')));
  EXPECT_EQ(name(R::ChainDisagrees), "ChainDisagrees");
}

// Unknown members such as "extra" are skipped, and a null chain_height reads as absent, so
// tip_height falls back to best_height, 7. An empty object gives a default record.
TEST(PayAnswers, RecordsAndTheirRefusals) {
  auto info = MUST(parse_pay_server_info(base::as_bytes(std::string_view(
      R"({"chain_id":"testnet","best_height":7,"chain_height":null,"sapling_sighash_network_id":1413568001,"extra":[1]})"))));
  EXPECT_EQ(info.chain_id(), "testnet");
  EXPECT_EQ(info.best_height, 7u);
  EXPECT_EQ(info.tip_height(), 7u);
  // The decimal 1413568001 in the JSON is 0x54415601.
  EXPECT_EQ(info.sapling_sighash_network_id, 0x54415601u);
  EXPECT_EQ(MUST(parse_pay_server_info(base::as_bytes(std::string_view("{}")))), PayServerInfo{});

  // network and chain_id count as the same member, so naming both is refused, even when one is
  // null. The rest are a repeated name, a negative height and an id of 2^32, one more than 32 bits
  // can hold.
  for (std::string_view refused : {
           R"({"network":"testnet","chain_id":"testnet"})",
           R"({"network":null,"chain_id":"testnet"})",
           R"({"network":"a","network":"b"})",
           R"({"best_height":-1})",
           R"({"sapling_sighash_network_id":4294967296})",
       })
    EXPECT_FALSE(parse_pay_server_info(base::as_bytes(refused)).has_value()) << refused;

  auto utxos = MUST(parse_utxos_resp(base::as_bytes(std::string_view(
      R"({"utxos":[{"txid":"ab","vout":1,"scriptPubKey":"0014","valueSat":"5","coinbase":true}]})"))));
  EXPECT_EQ(utxos.network, std::nullopt);
  ASSERT_EQ(utxos.utxos.size(), 1u);
  EXPECT_EQ(utxos.utxos[0],
            (RawUtxo{.txid = "ab", .vout = 1, .script_pub_key = "0014", .value_sat = 5, .coinbase = true}));
  // An output without vout cannot be identified, so the whole answer is refused instead of being
  // read with index 0.
  EXPECT_FALSE(parse_utxos_resp(base::as_bytes(std::string_view(
                                    R"({"utxos":[{"txid":"ab","scriptPubKey":"0014","valueSat":"5"}]})")))
                   .has_value());

  // A missing transactions list reads as an empty history, not as an error.
  auto empty = MUST(parse_history_resp(base::as_bytes(std::string_view(R"({"network":"testnet"})"))));
  EXPECT_TRUE(empty.transactions.empty());
  auto history = MUST(parse_history_resp(base::as_bytes(std::string_view(
      R"({"transactions":[{"txid":"x","height":3,"blockHash":"h","directionHint":"in","valueSat":"-20","scriptPubKeys":["s"]}]})"))));
  // Comparing the whole record also pins the mapping from wire names such as blockHash and
  // directionHint to fields, and shows that "-20" keeps its sign.
  EXPECT_EQ(history.transactions[0], (RawHistoryItem{.txid = "x",
                                                     .height = 3,
                                                     .block_hash = "h",
                                                     .direction_hint = "in",
                                                     .value_sat = -20,
                                                     .script_pub_keys = {"s"}}));
}

}  // namespace
}  // namespace messenger_onchain_pay::client
