/*
 * Keeps the coins, history, registrations and name claims of the chain, with a pool of
 * transactions waiting for a block. submit checks a transaction and adds it to the pool; apply
 * replays a block into the mined tables and then empties the pool. Blocks must be applied once
 * each, in height order from the genesis, since each one spends coins that earlier ones created.
 * Nothing here locks: NetworkState calls it under its mutex.
 */
#include "devnet/ledger.h"

#include <algorithm>
#include <set>

#include "base/encoding.h"
#include "messenger_onchain_pay/tavid_name/tavid_records.h"
#include "messenger_onchain_pay/tavid_name/tavid_transactions.h"
#include "messenger_registration/record.h"
#include "segwit_tx/ecdsa.h"
#include "segwit_tx/hash.h"
#include "segwit_tx/sighash.h"

namespace devnet {
namespace {

// Version byte 0x00, then 0x14 for a push of 20 bytes: 1 + 1 + 20 = 22.
bool is_p2wpkh(const base::Bytes& script) {
  return script.size() == 22 && script[0] == 0x00 && script[1] == 0x14;
}

// The input's witness is a signature with sighash ALL and the key whose hash the script names,
// and the signature holds over the spent output.
bool signs(const segwit_tx::Transaction& tx, size_t input, const Coin& spent) {
  const auto& witness = tx.inputs[input].witness;
  if (witness.size() != 2 || witness[0].empty() || witness[0].back() != segwit_tx::kSighashAll)
    return false;
  const auto key_hash = segwit_tx::hash160(witness[1]);
  // Reads the 20 bytes after the two-byte prefix without a size check, so the caller must have
  // passed the script through is_p2wpkh first.
  if (!std::equal(key_hash.begin(), key_hash.end(), spent.script.begin() + 2)) return false;
  auto digest = segwit_tx::p2wpkh_sighash(tx, input, spent.script, spent.value);
  if (!digest) return false;
  // The last byte of the witness signature is the sighash type, which is not part of the DER
  // encoding.
  const base::ByteView der(witness[0].data(), witness[0].size() - 1);
  return segwit_tx::ecdsa_verify_der(der, witness[1], *digest);
}

// The record's kind and the commitment it names, as the registration index lists them.
std::pair<std::string, Hash32> indexed(const messenger_registration::record::OnchainRecord& r) {
  using Record = messenger_registration::record::OnchainRecord;
  if (auto* open = std::get_if<Record::Open>(&r.value)) return {"open", open->commitment};
  if (auto* hidden = std::get_if<Record::Private>(&r.value)) return {"private", hidden->commitment};
  if (auto* gone = std::get_if<Record::Tombstone>(&r.value)) return {"tombstone", gone->target};
  // std::get throws if the record holds yet another alternative, so a new record kind needs its
  // own branch above.
  return {"tombstone", std::get<Record::SignedTombstone>(r.value).target};
}

namespace tavid = messenger_onchain_pay::tavid_name;

// The commitment a TNCM commit script publishes: OP_RETURN, one push of the 37-byte record.
std::optional<tavid::Commitment> tavid_commitment(const base::Bytes& script) {
  if (script.size() != 2 + tavid::kCommitRecordBytes || script[0] != 0x6a ||
      script[1] != tavid::kCommitRecordBytes)
    return std::nullopt;
  tavid::Commitment commitment{};
  std::copy(script.end() - commitment.size(), script.end(), commitment.begin());
  // Rebuilding the record from the extracted commitment and comparing it whole also checks the
  // bytes in front of the commitment.
  const auto record = tavid::build_commit_op_return_body(commitment);
  if (!std::equal(record.begin(), record.end(), script.begin() + 2)) return std::nullopt;
  return commitment;
}

bool touches(const std::vector<base::Bytes>& scripts, const base::Bytes& script) {
  return std::find(scripts.begin(), scripts.end(), script) != scripts.end();
}

}  // namespace

// The one spelling of an outpoint shared by unspent_, waiting_out_ and waiting_spends_; lookups
// across them work only while they agree on it.
std::string Ledger::key(const Hash32& txid, uint32_t vout) {
  return base::to_hex(txid) + ":" + std::to_string(vout);
}

std::optional<Coin> Ledger::spendable(const Hash32& txid, uint32_t vout) const {
  const std::string k = key(txid, vout);
  // Asked first, because a coin spent by a waiting transaction stays in unspent_ until the block
  // is applied. Outputs of waiting transactions do count, so one waiting transaction can spend
  // another's change.
  if (waiting_spends_.contains(k)) return std::nullopt;
  if (auto it = unspent_.find(k); it != unspent_.end()) return it->second;
  if (auto it = waiting_out_.find(k); it != waiting_out_.end()) return it->second;
  return std::nullopt;
}

// Every check comes before the first change to the pool, so a refused transaction leaves no trace
// in it.
base::Result<Hash32, std::string> Ledger::submit(base::ByteView raw) {
  auto parsed = segwit_tx::parse_transaction(raw);
  if (!parsed)
    return base::fail(std::string("TX decode failed: ") +
                      std::string(segwit_tx::display(parsed.error())));
  const segwit_tx::Transaction& tx = *parsed;
  const Hash32 txid = segwit_tx::txid(tx);
  for (const auto& r : waiting_)
    if (r.txid == txid) return base::fail(std::string("txn-already-in-mempool"));
  if (tx.inputs.empty() || tx.outputs.empty())
    return base::fail(std::string("bad-txns-vin-empty or vout-empty"));
  Recorded record{.txid = txid};
  uint64_t in = 0;
  std::set<std::string> seen;
  for (size_t i = 0; i < tx.inputs.size(); ++i) {
    const auto& prevout = tx.inputs[i].prevout;
    // spendable cannot catch an outpoint named twice in one transaction, since this transaction's
    // own spends are recorded only after it is accepted.
    if (!seen.insert(key(prevout.txid, prevout.vout)).second)
      return base::fail(std::string("bad-txns-inputs-duplicate"));
    auto coin = spendable(prevout.txid, prevout.vout);
    if (!coin) return base::fail(std::string("bad-txns-inputs-missingorspent"));
    if (!is_p2wpkh(coin->script))
      return base::fail(std::string("the devnet takes only P2WPKH inputs"));
    if (!signs(tx, i, *coin))
      return base::fail(std::string("mandatory-script-verify-flag-failed (input ") +
                        std::to_string(i) + ")");
    in += coin->value;
    record.spent.push_back(*coin);
  }
  uint64_t out = 0;
  for (uint32_t v = 0; v < tx.outputs.size(); ++v) {
    out += tx.outputs[v].value;
    record.created.push_back({txid, v, tx.outputs[v].value, tx.outputs[v].script_pubkey, 0, false});
  }
  // What the outputs leave over is the fee: inputs of 5000 with outputs of 3000 and 1000 leave
  // 1000. Equal sums pass, with no fee.
  if (out > in) return base::fail(std::string("bad-txns-in-belowout"));

  for (const auto& coin : record.spent) waiting_spends_[key(coin.txid, coin.vout)] = txid;
  for (const auto& coin : record.created) waiting_out_[key(coin.txid, coin.vout)] = coin;
  waiting_raw_.emplace_back(raw.begin(), raw.end());
  waiting_.push_back(std::move(record));
  return txid;
}

void Ledger::apply(const Block& block) {
  // Taken in block order, so a transaction finds the outputs of those before it in the same block.
  for (size_t t = 0; t < block.txs.size(); ++t) {
    auto parsed = segwit_tx::parse_transaction(block.txs[t]);
    if (!parsed) continue;
    Recorded record{.txid = block.txids[t], .height = block.header.height, .block_id = block.id};
    // The first transaction is the coinbase, whose input spends no coin.
    if (t > 0) {
      for (const auto& input : parsed->inputs) {
        auto it = unspent_.find(key(input.prevout.txid, input.prevout.vout));
        if (it == unspent_.end()) continue;
        // The coin is copied before it is erased: activity and placed later need its value and
        // script, which the input itself does not carry.
        record.spent.push_back(it->second);
        unspent_.erase(it);
      }
    }
    for (uint32_t v = 0; v < parsed->outputs.size(); ++v) {
      // Must come after the inputs are gathered, as a name claim is judged by the coins in
      // record.spent.
      if (t > 0) note_tavid(record, v, parsed->outputs[v].script_pubkey, *parsed);
      if (auto found = messenger_registration::record::decode_from_script(
              parsed->outputs[v].script_pubkey)) {
        auto [kind, commitment] = indexed(*found);
        // The last field is the script of the first coin spent, or empty when the transaction
        // spent none, as in a coinbase.
        registrations_.push_back({record.txid, v, block.header.height, block.id, kind,
                                  base::to_hex(commitment),
                                  record.spent.empty() ? base::Bytes{} : record.spent[0].script});
      }
      Coin coin{
          record.txid,         v,     parsed->outputs[v].value, parsed->outputs[v].script_pubkey,
          block.header.height, t == 0};
      record.created.push_back(coin);
      unspent_[key(coin.txid, v)] = coin;
    }
    // Stores the place the record is about to take in history_, so it must run before the
    // push_back; the second number is the position in the block.
    mined_[base::to_hex(record.txid)] = {history_.size(), t};
    history_.push_back(std::move(record));
  }
  // A block holds the whole pool, in order: nothing waits after it.
  waiting_out_.clear();
  waiting_spends_.clear();
  waiting_raw_.clear();
  waiting_.clear();
}

// Commits are remembered by height. A reveal becomes a claim only if its commitment was mined long
// enough ago and the transaction spends a coin of the owner it names.
void Ledger::note_tavid(const Recorded& record, uint32_t vout, const base::Bytes& script,
                        const segwit_tx::Transaction& tx) {
  if (auto commitment = tavid_commitment(script)) {
    // try_emplace keeps the first height, so publishing the same commitment again does not restart
    // its wait.
    tavid_commits_.try_emplace(base::to_hex(*commitment), record.height);
    return;
  }
  auto reveal = tavid::parse_reveal_op_return(script);
  if (!reveal) return;
  const auto commitment =
      tavid::compute_name_commitment(reveal->name, reveal->owner_key_hash, reveal->nonce);
  auto committed = tavid_commits_.find(base::to_hex(commitment));
  // A commit mined at height 100 admits reveals from height 100 + kCommitMaturityBlocks on.
  if (committed == tavid_commits_.end() ||
      record.height < committed->second + tavid::kCommitMaturityBlocks)
    return;
  // The P2WPKH script of the revealed key hash, to be compared with the scripts of the spent
  // coins.
  base::Bytes owner{0x00, 0x14};
  owner.insert(owner.end(), reveal->owner_key_hash.begin(), reveal->owner_key_hash.end());
  uint64_t in = 0, out = 0;
  bool spends_owner = false;
  for (const auto& coin : record.spent) {
    in += coin.value;
    spends_owner = spends_owner || coin.script == owner;
  }
  for (const auto& output : tx.outputs) out += output.value;
  // Turning away out > in also keeps the unsigned in - out below from wrapping.
  if (!spends_owner || out > in) return;
  tavid_claims_.push_back(
      {reveal->name, record.txid, vout, record.height, record.block_id, script, in - out});
}

std::vector<Coin> Ledger::unspent(const std::vector<base::Bytes>& scripts, uint32_t tip,
                                  int64_t min_confirmations) const {
  std::vector<Coin> out;
  for (const auto& [k, coin] : unspent_) {
    if (!touches(scripts, coin.script) || waiting_spends_.contains(k)) continue;
    // A coin in the tip block has one confirmation: with tip 10, height 10 gives 1 and height 8
    // gives 3. The sum is done in signed 64 bits.
    if (int64_t{tip} - coin.height + 1 < min_confirmations) continue;
    out.push_back(coin);
  }
  // Waiting outputs have no confirmations, so they are listed only when zero or fewer are asked
  // for.
  if (min_confirmations <= 0) {
    for (const auto& [k, coin] : waiting_out_)
      if (touches(scripts, coin.script) && !waiting_spends_.contains(k)) out.push_back(coin);
  }
  return out;
}

bool Ledger::is_waiting(const Hash32& txid) const {
  return std::any_of(waiting_.begin(), waiting_.end(),
                     [&](const Recorded& r) { return r.txid == txid; });
}

// Finds mined transactions only; one still in the pool gives nullopt, and is_waiting answers for
// it.
std::optional<Ledger::Placed> Ledger::placed(const Hash32& txid) const {
  auto it = mined_.find(base::to_hex(txid));
  if (it == mined_.end()) return std::nullopt;
  const Recorded& r = history_[it->second.first];
  return Placed{r.height, it->second.second, r.spent};
}

std::vector<ScriptActivity> Ledger::activity(const std::vector<base::Bytes>& scripts) const {
  std::vector<ScriptActivity> out;
  auto add = [&](const Recorded& r) {
    ScriptActivity a{.txid = r.txid, .height = r.height, .block_id = r.block_id};
    for (const auto& coin : r.spent) {
      if (!touches(scripts, coin.script)) continue;
      // The value is net over the asked scripts: spending 5000 with 3000 back as change gives
      // -2000.
      a.value -= static_cast<int64_t>(coin.value);
      if (!touches(a.scripts, coin.script)) a.scripts.push_back(coin.script);
    }
    for (const auto& coin : r.created) {
      if (!touches(scripts, coin.script)) continue;
      a.value += static_cast<int64_t>(coin.value);
      if (!touches(a.scripts, coin.script)) a.scripts.push_back(coin.script);
    }
    // Decided by scripts touched and not by value, so a transaction that nets to zero is still
    // listed.
    if (!a.scripts.empty()) out.push_back(std::move(a));
  };
  // Newest first: the pool, then the mined history, each walked backwards.
  for (auto it = waiting_.rbegin(); it != waiting_.rend(); ++it) add(*it);
  for (auto it = history_.rbegin(); it != history_.rend(); ++it) add(*it);
  return out;
}

}  // namespace devnet
