/*
 * Supplies fixed transactions and builds blocks around them whose Merkle proofs really match their
 * headers. The proof functions place a transaction id among filler ids, set the header's root from
 * that list and encode a proof for the chosen position. inclusion_body wraps such a proof in the
 * gateway's JSON, inclusion_answer decodes that JSON, and record_block does the whole job for a
 * caller's own record script.
 */
#include "messenger_gateway_client/testing/registration_block.h"

#include "base/encoding.h"
#include "base/result.h"
#include "json/codec.h"
#include "messenger_gateway_client/inclusion.h"
#include "messenger_gateway_client/wire_hex.h"
#include "messenger_registration/sha256d.h"
#include "messenger_registration/testing/chain_fixture.h"

namespace messenger_gateway_client::testing {

const std::string kRecordTxHex =
    "0200000001aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa0100000000ffffffff02"
    "0000000000000000496a4754524547010001111111111111111111111111111111111111111111111111111111"
    "1111111111222222222222222222222222222222222222222222222222222222222222222250c3000000000000"
    "160014333333333333333333333333333333333333333300000000";
// Written in display order, the reverse of the hash's byte order; rev32 turns it round before it
// enters a Merkle tree. It belongs to kRecordTxHex, so a change to that transaction needs a new id
// here.
const std::string kRecordTxid = "3c7ee45f823fad52ce4133ccc83e2ae00541dc2c0565b8ef5f2623586a5623e3";
const std::string kPlainTxHex =
    "0200000001aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa0100000000ffffffff01"
    "7011010000000000160014333333333333333333333333333333333333333300000000";
const std::string kPlainTxid = "e0a1598a66ca6c20b693d1c308fcf938e4e0c43d2bbc38904530851866340a40";
const std::string kRecordScriptHex =
    "6a47545245470100011111111111111111111111111111111111111111111111111111111111111111222222222"
    "2222222222222222222222222222222222222222222222222222222";
const std::string kCommitmentHex(64, '1');

// The block has four transactions, with the record at position 1 and the plain one at 2. Any txid
// other than kRecordTxid gets the proof for position 2.
std::string merkle_proof_hex(std::string_view txid) {
  namespace reg = messenger_registration::testing;
  auto filler = reg::make_txids(2, 0x5c);
  std::vector<Hash32> txids = {filler[0], *rev32(kRecordTxid), *rev32(kPlainTxid), filler[1]};
  auto header = reg::make_chain(1, kBlockHeight)[0];
  header.merkle_root = reg::merkle_root(txids);
  uint32_t index = txid == kRecordTxid ? 1 : 2;
  return base::to_hex(reg::encode(reg::merkleblock_parts(header, txids, {index})));
}

// Takes any txid, unlike merkle_proof_hex, and proves it at position 1 of three. The txid must be
// valid 32-byte hex, since the result of rev32 is dereferenced unchecked.
std::string merkle_proof_hex_between_fillers(std::string_view txid) {
  namespace reg = messenger_registration::testing;
  auto filler = reg::make_txids(2, 0x6d);
  std::vector<Hash32> txids = {filler[0], *rev32(txid), filler[1]};
  auto header = reg::make_chain(1, kBlockHeight)[0];
  header.merkle_root = reg::merkle_root(txids);
  return base::to_hex(reg::encode(reg::merkleblock_parts(header, txids, {1})));
}

// An output's n is its position in output_scripts. inputs_json goes in as it stands and must
// already be a JSON value, while the other strings are placed between quotes without escaping.
std::string inclusion_body(const InclusionParts& parts) {
  std::string outputs;
  for (size_t i = 0; i < parts.output_scripts.size(); ++i) {
    if (i) outputs += ",";
    outputs += R"({"n":)" + std::to_string(i) + R"(,"value":0.5,"script_hex":")" +
               parts.output_scripts[i] + "\"}";
  }
  return R"({"txid":")" + parts.txid + R"(","block_hash":"not checked here","height":)" +
         std::to_string(parts.height) + R"(,"merkle_proof_hex":")" + parts.proof_hex +
         R"(","outputs":[)" + outputs + R"(],"raw_tx_hex":")" + parts.raw_tx_hex +
         R"(","inputs":)" + parts.inputs_json + "}";
}

// Goes through the JSON text rather than filling the struct directly, so tests get what the
// decoder makes of the same body.
RawInclusion inclusion_answer(const InclusionParts& parts) {
  return MUST(wire_json::from_json<RawInclusion>(std::string_view(inclusion_body(parts))));
}

// Swaps the given script into kRecordTxHex, which changes the txid, and then builds a
// two-transaction block around the new id.
RecordBlock record_block(std::string_view record_script_hex) {
  namespace reg = messenger_registration::testing;
  // kRecordTxHex around its first output's script: the input, then the output count and the
  // record output's value; after the script, the payment output and the lock time.
  const std::string head = kRecordTxHex.substr(0, 2 * 55);
  // Lengths are doubled because a byte is two hex digits. The head's 55 bytes are 4 version, 1
  // input count, 36 outpoint, 1 empty script length, 4 sequence, 1 output count and 8 value. The
  // tail's 35 are 8 value, 1 length, 22 script and 4 lock time. Editing kRecordTxHex means
  // recounting both.
  const std::string tail = kRecordTxHex.substr(kRecordTxHex.size() - 2 * 35);
  const size_t script_bytes = record_script_hex.size() / 2;
  // 0xfc is the largest length that fits in one byte; from 0xfd on, the transaction format uses a
  // longer prefix. A 73-byte script gets the prefix 49.
  if (script_bytes > 0xfc) base::fatal("record_block: script too long for a one-byte length");
  const std::string raw = head + base::to_hex(base::Bytes{uint8_t(script_bytes)}) +
                          std::string(record_script_hex) + tail;
  // The transaction has no witness data, so hashing all its bytes gives the txid. The tree needs
  // this internal order, and display_hex gives the reversed text for the answer.
  const Hash32 internal = messenger_registration::proof::sha256d(MUST(base::from_hex(raw)));
  std::vector<Hash32> txids = {reg::make_txids(1, 0x6d)[0], internal};
  auto header = reg::make_chain(1, kBlockHeight)[0];
  header.merkle_root = reg::merkle_root(txids);
  RecordBlock block{display_hex(internal), {}};
  block.inclusion_body = inclusion_body(
      {.txid = block.txid,
       .proof_hex = base::to_hex(reg::encode(reg::merkleblock_parts(header, txids, {1}))),
       .output_scripts = {std::string(record_script_hex)},
       .raw_tx_hex = raw});
  return block;
}

}  // namespace messenger_gateway_client::testing
