// A small generated block for tests of registration confirmation: two transactions frozen as
// raw bytes with their ids computed by an independent double SHA-256 (Python's hashlib), one
// carrying an open registration record and one carrying none, in a block of four; merkleblock
// proofs of either, and the gateway's inclusion answer built from chosen parts; and the same
// transaction around a record of the test's own, in a block of its own. Linked by tests only;
// pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace messenger_gateway_client {
struct RawInclusion;
}

namespace messenger_gateway_client::testing {

// Carries the open record of commitment 0x11.. (bundle hash 0x22..) in its first output.
extern const std::string kRecordTxHex;
extern const std::string kRecordTxid;  // display hex
// Pays one output and carries no record.
extern const std::string kPlainTxHex;
extern const std::string kPlainTxid;
extern const std::string kRecordScriptHex;  // OP_RETURN of the record
extern const std::string kCommitmentHex;    // 64 digits
inline constexpr uint64_t kBlockHeight = 500;

// The merkleblock proof of one of the two transactions in the block.
std::string merkle_proof_hex(std::string_view txid);
// The merkleblock proof of any transaction (display hex) in a block of three, between two
// fillers.
std::string merkle_proof_hex_between_fillers(std::string_view txid);

// The default input of an inclusion answer: it spends "aa..":1, whose amount is 7.
inline const std::string kDefaultInputsJson =
    R"([{"txid":")" + std::string(64, 'a') + R"(","vout":1,"prev_value_sat":"7"}])";

struct InclusionParts {
  std::string txid = kRecordTxid;
  std::string proof_hex = merkle_proof_hex(kRecordTxid);
  std::vector<std::string> output_scripts = {kRecordScriptHex};
  std::string raw_tx_hex = kRecordTxHex;
  uint64_t height = kBlockHeight;
  std::string inputs_json = kDefaultInputsJson;
};

// The JSON body of "/tx/inclusion/{txid}", and that body read as the gateway client reads it.
std::string inclusion_body(const InclusionParts& parts);
RawInclusion inclusion_answer(const InclusionParts& parts);

// A transaction shaped as kRecordTxHex whose first output is `record_script` in place of the
// frozen record, second in a block of two at kBlockHeight: for a record the test makes up,
// such as a registration of an identity the test generated.
struct RecordBlock {
  std::string txid;  // display hex
  std::string inclusion_body;
};
RecordBlock record_block(std::string_view record_script_hex);

}  // namespace messenger_gateway_client::testing
