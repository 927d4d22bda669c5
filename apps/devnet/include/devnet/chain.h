// The developer network's own chain, mined in this process: the chain's real 124-byte headers
// with KawPoW proofs of work, under the devnet profile: every block at its easiest target
// (kDevnetPowLimitBits) instead of the public chain's limit and difficulty rule, so that a block
// costs a couple of hashes rather than about 2^28. The rule cannot run at such a target: its
// 256-bit sum of 60 targets near 2^255 wraps, so the devnet, like a regression-test chain,
// does not retarget. Header times follow the wall clock, a second apart at least. Not
// thread-safe: its owner guards it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_registration/block_header.h"
#include "messenger_registration/pow_rule.h"
#include "segwit_tx/transaction.h"

namespace devnet {

using messenger_registration::headerchain::BlockHeader;
using messenger_registration::headerchain::Hash32;

// The devnet profile's proof-of-work limit: 0x7fffff * 2^232, met by about half of all hashes.
inline constexpr uint32_t kDevnetPowLimitBits =
    messenger_registration::headerchain::kDevnetPowRule.limit_bits;

// A coinbase at `height` (the height pushed first in its input script) paying `outputs`.
base::Bytes coinbase_tx(uint32_t height, std::vector<segwit_tx::TxOut> outputs);
// The Merkle root over a block's transaction ids, a lone last node paired with itself.
Hash32 merkle_root(const std::vector<Hash32>& txids);

struct Block {
  BlockHeader header;
  Hash32 id{};                   // block identity, internal order
  std::vector<base::Bytes> txs;  // raw transactions, the coinbase first
  std::vector<Hash32> txids;     // internal order
};

class Chain {
 public:
  // Mines a genesis block stamped `genesis_time` whose coinbase pays `genesis_outputs` (the
  // faucet's funding among them).
  Chain(uint32_t genesis_time, std::vector<segwit_tx::TxOut> genesis_outputs);
  // The chain of blocks kept from an earlier run, when each block carries its height, links to
  // the one before, commits to its transactions and names the devnet's limit; else the first
  // block that does not, and why. Ids and txids are computed again; the proofs of work, which
  // this program computed itself and which cost a KawPoW evaluation each, are not.
  static base::Result<Chain, std::string> from_blocks(std::vector<Block> blocks);

  const Block& genesis() const { return blocks_.front(); }
  const Block& tip() const { return blocks_.back(); }
  const Block& at(uint32_t height) const { return blocks_.at(height); }
  uint32_t height() const { return static_cast<uint32_t>(blocks_.size() - 1); }

  // Mines the next block: a coinbase paying `coinbase_outputs`, then `txs` in order.
  const Block& mine(std::vector<segwit_tx::TxOut> coinbase_outputs, std::vector<base::Bytes> txs);

 private:
  Chain() = default;
  void append(BlockHeader header, std::vector<segwit_tx::TxOut> coinbase_outputs,
              std::vector<base::Bytes> txs);

  std::vector<Block> blocks_;
};

}  // namespace devnet
