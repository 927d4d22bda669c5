// The developer network's coins: the unspent outputs of its mined blocks and the transactions
// waiting for the next block. A transaction is taken when it parses, spends only unspent outputs
// that no waiting transaction spends (or outputs of waiting ones, for a package), pays no more
// than it spends and signs every P2WPKH input for what it spends; other inputs are refused, the
// devnet's coins being P2WPKH only. Mined blocks are read for registration records and for the
// TavID name claims: a reveal counts when a commit of its commitment was mined at least
// kCommitMaturityBlocks before it and it spends an output of the name's owner. Not thread-safe:
// the network state guards it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "devnet/chain.h"

namespace devnet {

struct Coin {
  Hash32 txid{};  // internal order
  uint32_t vout = 0;
  uint64_t value = 0;
  base::Bytes script;
  uint32_t height = 0;  // 0 while waiting: no waiting output is ever of the genesis
  bool coinbase = false;
};

// One transaction that pays or spends an output script, from that script's side.
struct ScriptActivity {
  Hash32 txid{};
  uint32_t height = 0;  // 0 while waiting
  Hash32 block_id{};
  int64_t value = 0;                 // received minus spent
  std::vector<base::Bytes> scripts;  // the asked-for scripts the transaction touches
};

// A registration record a mined transaction carries in an OP_RETURN output.
struct RegistrationEntry {
  Hash32 txid{};
  uint32_t vout = 0;
  uint32_t height = 0;
  Hash32 block_id{};
  std::string kind;            // "open", "private", "tombstone"
  std::string commitment_hex;  // the commitment, or the one a tombstone retires
  base::Bytes payer_script;    // of the transaction's first input
};

// A TavID name reveal in a mined transaction that passed the commit and owner rules; whether
// its fee pays the name's price is the name index's to judge.
struct TavidClaim {
  std::string name;
  Hash32 txid{};
  uint32_t vout = 0;
  uint32_t height = 0;
  Hash32 block_id{};
  base::Bytes reveal_script;
  uint64_t fee = 0;  // what the transaction spends minus what it pays out
};

class Ledger {
 public:
  // The outputs of a block just mined; waiting transactions it holds leave the pool.
  void apply(const Block& block);

  // Takes a transaction into the pool, or says why not; the txid, internal order.
  base::Result<Hash32, std::string> submit(base::ByteView raw);
  // The waiting transactions, in the order they came.
  const std::vector<base::Bytes>& waiting() const { return waiting_raw_; }
  // Whether the transaction waits for the next block.
  bool is_waiting(const Hash32& txid) const;

  // Unspent outputs to the scripts with at least `min_confirmations` at height `tip` (0 takes
  // waiting ones too), spent ones left out.
  std::vector<Coin> unspent(const std::vector<base::Bytes>& scripts, uint32_t tip,
                            int64_t min_confirmations) const;
  // Every transaction touching the scripts, newest first, the waiting ones before all others.
  std::vector<ScriptActivity> activity(const std::vector<base::Bytes>& scripts) const;

  // Where a mined transaction is: its block's height and its index there, and the outputs it
  // spent in input order; nothing for one not mined.
  struct Placed {
    uint32_t height = 0;
    size_t index = 0;
    std::vector<Coin> spent;
  };
  std::optional<Placed> placed(const Hash32& txid) const;
  // The mined registration records, oldest first.
  const std::vector<RegistrationEntry>& registrations() const { return registrations_; }
  // The mined TavID name claims, oldest first.
  const std::vector<TavidClaim>& tavid_claims() const { return tavid_claims_; }

 private:
  struct Recorded {
    Hash32 txid{};
    uint32_t height = 0;
    Hash32 block_id{};
    std::vector<Coin> spent;
    std::vector<Coin> created;
  };
  static std::string key(const Hash32& txid, uint32_t vout);
  // Keeps a TavID commit or a claim that output `vout` of the mined `tx` carries.
  void note_tavid(const Recorded& record, uint32_t vout, const base::Bytes& script,
                  const segwit_tx::Transaction& tx);
  std::optional<Coin> spendable(const Hash32& txid, uint32_t vout) const;

  std::map<std::string, Coin> unspent_;           // by outpoint, mined outputs
  std::map<std::string, Coin> waiting_out_;       // by outpoint, outputs of waiting transactions
  std::map<std::string, Hash32> waiting_spends_;  // outpoint → the waiting tx spending it
  std::vector<base::Bytes> waiting_raw_;
  std::vector<Recorded> waiting_;
  std::vector<Recorded> history_;  // mined, oldest first
  std::vector<RegistrationEntry> registrations_;
  std::map<std::string, uint32_t> tavid_commits_;  // commitment hex → height of its first commit
  std::vector<TavidClaim> tavid_claims_;
  std::map<std::string, std::pair<size_t, size_t>> mined_;  // txid hex → history_ slot, index
};

}  // namespace devnet
