// The gateway's inclusion answer for one transaction ("/tx/inclusion/{txid}"): the block it
// names, a merkleblock proof, the raw transaction and its outputs and inputs, all unproven as
// they arrive. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "json/codec.h"
#include "messenger_gateway_client/amount.h"
#include "messenger_registration/merkle.h"

namespace messenger_gateway_client {

// A JSON number of any form read as a 64-bit float (a gateway's display value; never an
// amount). Read only.
struct JsonFloat {
  static base::Result<void, wire_json::JsonError> read(wire_json::Reader& r, double& value);
};
inline constexpr JsonFloat json_float{};

struct RawOutput {
  static constexpr std::string_view kJsonName = "RawOutput";
  uint32_t n = 0;
  std::optional<double> value;
  std::string script_hex;

  template <class V>
  void fields(V& v) {
    v("n", n, wire_json::defaulted);
    v("value", value, json_float);
    v("script_hex", script_hex);
  }
};

// One input: the output it spends (previous transaction id in display hex and index) and that
// output's script and amount.
struct RawInput {
  static constexpr std::string_view kJsonName = "RawInput";
  std::string txid;
  uint32_t vout = 0;
  std::string prev_script_hex;
  uint64_t prev_value_sat = 0;

  template <class V>
  void fields(V& v) {
    v("txid", txid, wire_json::defaulted);
    v("vout", vout, wire_json::defaulted);
    v("prev_script_hex", prev_script_hex, wire_json::defaulted);
    v("prev_value_sat", prev_value_sat, wire_json::defaulted, sat_lenient);
  }
};

struct RawInclusion {
  static constexpr std::string_view kJsonName = "RawInclusion";
  std::string txid;        // display order, as echoed
  std::string block_hash;  // not checked here
  uint64_t height = 0;
  std::string merkle_proof_hex;
  std::vector<RawOutput> outputs;
  std::string raw_tx_hex;
  std::vector<RawInput> inputs;

  template <class V>
  void fields(V& v) {
    v("txid", txid);
    v("block_hash", block_hash);
    v("height", height);
    v("merkle_proof_hex", merkle_proof_hex);
    v("outputs", outputs);
    v("raw_tx_hex", raw_tx_hex, wire_json::defaulted);
    v("inputs", inputs, wire_json::defaulted);
  }
};

// An inclusion answer whose merkleblock proof places the transaction under the Merkle root of
// the header it carries. The block, its place in the chain, the height and the texts are still
// the gateway's word.
struct VerifiedInclusion {
  messenger_registration::proof::MerkleInclusion inclusion;  // height = the answer's height
  std::string block_hash;                                    // as answered, not verified
  std::string txid;        // as answered (the asked id apart from letter case)
  std::string raw_tx_hex;  // as answered (empty when none), not tied to the id
  uint64_t height = 0;
  // The bytes of raw_tx_hex; nothing for an empty, odd or non-hex text. Not checked against
  // the transaction id: a caller relying on them checks them itself.
  std::optional<base::Bytes> raw_tx() const;
};

}  // namespace messenger_gateway_client
