/*
 * Builds and checks a chain of blocks held in memory, where a block's index is its height. `mine`
 * and the genesis constructor both go through `append`, which puts a coinbase first, commits to
 * the txids and searches for a nonce before it stores the block. `from_blocks` takes blocks that
 * already have their proof fields instead, recomputes their txids and ids, and stops at the first
 * one that does not fit the chain so far.
 */
#include "devnet/chain.h"

#include <algorithm>
#include <ctime>

#include "base/result.h"
#include "messenger_registration/sha256d.h"
#include "messenger_registration/spv_pow.h"
#include "messenger_registration/targets.h"

namespace devnet {
namespace spv = messenger_registration::spv;

// The height is pushed into the input script as four little-endian bytes, so coinbases with equal
// outputs still get different txids at different heights. Height 258 gives the script 04 02 01 00
// 00.
base::Bytes coinbase_tx(uint32_t height, std::vector<segwit_tx::TxOut> outputs) {
  segwit_tx::Transaction tx;
  tx.version = 1;
  segwit_tx::TxIn in;
  in.prevout.vout = 0xffffffffu;
  in.script_sig = {4};
  for (int i = 0; i < 4; ++i) in.script_sig.push_back(static_cast<uint8_t>(height >> (8 * i)));
  tx.inputs.push_back(std::move(in));
  tx.outputs = std::move(outputs);
  if (tx.outputs.empty()) tx.outputs.push_back({0, {0x6a}});
  return segwit_tx::serialize(tx);
}

// Hashes neighbours in pairs, level by level, and pairs an odd last hash with itself: a, b, c
// become H(ab), H(cc), then one root. A single txid is its own root; an empty list gives the zero
// hash.
Hash32 merkle_root(const std::vector<Hash32>& txids) {
  std::vector<Hash32> level = txids;
  while (level.size() > 1) {
    std::vector<Hash32> next;
    for (size_t i = 0; i < level.size(); i += 2) {
      const Hash32& right = i + 1 < level.size() ? level[i + 1] : level[i];
      base::Bytes pair(level[i].begin(), level[i].end());
      pair.insert(pair.end(), right.begin(), right.end());
      next.push_back(messenger_registration::proof::sha256d(pair));
    }
    level = std::move(next);
  }
  return level.empty() ? Hash32{} : level.front();
}

Chain::Chain(uint32_t genesis_time, std::vector<segwit_tx::TxOut> genesis_outputs) {
  BlockHeader header;
  header.version = 1;
  header.time = genesis_time;
  header.bits = kDevnetPowLimitBits;
  append(header, std::move(genesis_outputs), {});
}

base::Result<Chain, std::string> Chain::from_blocks(std::vector<Block> blocks) {
  Chain chain;
  for (size_t h = 0; h < blocks.size(); ++h) {
    Block& block = blocks[h];
    const std::string which = "block " + std::to_string(h);
    block.txids.clear();
    for (const auto& raw : block.txs) {
      auto parsed = segwit_tx::parse_transaction(raw);
      if (!parsed) return base::fail(which + ": a transaction does not parse");
      block.txids.push_back(segwit_tx::txid(*parsed));
    }
    const BlockHeader& header = block.header;
    if (header.height != h)
      return base::fail(which + ": carries height " + std::to_string(header.height));
    // The empty case needs its own test, because `merkle_root` of no txids is the zero hash and a
    // header with a zero root would match it.
    if (block.txids.empty() || header.merkle_root != merkle_root(block.txids))
      return base::fail(which + ": its header does not commit to its transactions");
    if (header.bits != kDevnetPowLimitBits)
      return base::fail(which + ": not at the devnet's limit");
    if (h > 0 && header.prev_hash != chain.blocks_.back().id)
      return base::fail(which + ": does not follow the block before it");
    block.id = spv::block_identity(header);
    chain.blocks_.push_back(std::move(block));
  }
  if (chain.blocks_.empty()) return base::fail(std::string("no genesis"));
  return chain;
}

const Block& Chain::mine(std::vector<segwit_tx::TxOut> coinbase_outputs,
                         std::vector<base::Bytes> txs) {
  BlockHeader header;
  header.version = 1;
  header.prev_hash = tip().id;
  header.height = height() + 1;
  // Keeps time strictly rising even when the clock is behind or blocks come within one second: a
  // tip at 1000 and a clock at 990 give 1001.
  header.time =
      std::max<uint32_t>(tip().header.time + 1, static_cast<uint32_t>(std::time(nullptr)));
  header.bits = kDevnetPowLimitBits;
  append(header, std::move(coinbase_outputs), std::move(txs));
  return tip();
}

void Chain::append(BlockHeader header, std::vector<segwit_tx::TxOut> coinbase_outputs,
                   std::vector<base::Bytes> txs) {
  Block block;
  txs.insert(txs.begin(), coinbase_tx(header.height, std::move(coinbase_outputs)));
  for (const auto& raw : txs) {
    auto parsed = segwit_tx::parse_transaction(raw);
    if (!parsed) base::fatal("devnet chain: a block transaction does not parse");
    block.txids.push_back(segwit_tx::txid(*parsed));
  }
  block.txs = std::move(txs);
  header.merkle_root = merkle_root(block.txids);
  // Taken once the Merkle root is set, since it commits to it; the nonce and mix hash are found
  // afterwards and are not part of it.
  const Hash32 header_hash = header.kawpow_header_hash();
  for (uint64_t nonce = 0;; ++nonce) {
    auto out = spv::progpow_at_height(header.height, header_hash, nonce);
    if (!out) base::fatal("devnet chain: KawPoW could not be computed");
    if (!messenger_registration::headerchain::meets_target(out->final_hash, header.bits)) continue;
    header.nonce = nonce;
    header.mix_hash = out->mix_hash;
    break;
  }
  block.header = header;
  block.id = spv::block_identity(header);
  blocks_.push_back(std::move(block));
}

}  // namespace devnet
