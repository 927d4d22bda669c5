// A stand-in for the one gateway a registration talks to: a loopback HTTP server that answers
// both the payment gateway's routes (server information, the account's outputs, broadcast) and
// the chain gateway's (network parameters, inclusion proofs, header pages) over a generated
// header chain sealed with the stand-in proof of work. A broadcast transaction is read as a
// node would (its id from its bytes) and mined into the block at kBlockHeight, whose header and
// every later one are sealed again; or it waits in the mempool, or the node refuses version 3
// transactions, or it lies about where the transaction was mined. The state is guarded by its
// own mutex; answers are written on the server's thread.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "messenger_gateway_client/chain_profiles.h"
#include "messenger_gateway_client/proven_headers.h"
#include "messenger_gateway_client/testing/header_pages.h"
#include "messenger_gateway_client/testing/registration_block.h"
#include "messenger_gateway_client/wire_hex.h"
#include "messenger_registration/record.h"
#include "messenger_registration/spv_pow.h"
#include "messenger_registration/testing/chain_fixture.h"
#include "messenger_relay_client/testing/fake_relay.h"
#include "segwit_tx/transaction.h"

namespace messenger_app::runtime::testing {

namespace mt = messenger_registration::testing;
using messenger_gateway_client::Hash32;
namespace gwt = messenger_gateway_client::testing;

class ChainNode {
 public:
  using Answer = messenger_relay_client::testing::FakeAnswer;
  static constexpr uint64_t kBlockHeight = 100;
  static constexpr size_t kChainLength = 130;

  enum class Mining {
    InBlock,  // the transaction is in the block at kBlockHeight
    Mempool,  // known, in no block yet
    Lie,      // answered as mined under a header the chain does not hold
  };

  ChainNode() : relay_([this](const auto& request) { return route(request); }) {
    genesis_ = messenger_registration::spv::block_identity(chain_[0]);
    profiles_ = messenger_gateway_client::ChainProfiles::desktop(
        {"testnet-0.3.0-closed", messenger_gateway_client::display_hex(genesis_)},
        {"testnet-0.2.0", std::string(64, 'e')});
  }

  std::string base() const { return relay_.base(); }
  const messenger_gateway_client::ChainProfiles& profiles() const { return profiles_; }
  const Hash32& genesis() const { return genesis_; }
  std::shared_ptr<messenger_gateway_client::proven_headers::ProvenHeaders> fresh_headers() const {
    return messenger_gateway_client::proven_headers::ProvenHeaders::with_pow_threads(genesis_, 1,
                                                                                     mt::FakePow{});
  }

  void set_mining(Mining mining) {
    std::lock_guard lock(mutex_);
    mining_ = mining;
  }
  // Version 3 broadcasts answered 400 with these words.
  void refuse_version3(std::string words) {
    std::lock_guard lock(mutex_);
    version3_refusal_ = std::move(words);
  }
  // Every broadcast answered `status` (400, a refusal, unless told otherwise) with these words.
  void refuse_every_broadcast(std::string words, int status = 400) {
    std::lock_guard lock(mutex_);
    refusal_ = Answer{.status = status, .body = std::move(words)};
  }
  // Broadcasts taken again.
  void take_broadcasts() {
    std::lock_guard lock(mutex_);
    refusal_.reset();
  }
  // The ids of the transactions taken, in display hex, and the versions of every broadcast.
  std::vector<std::string> taken() const {
    std::lock_guard lock(mutex_);
    return taken_;
  }
  std::vector<uint32_t> broadcast_versions() const {
    std::lock_guard lock(mutex_);
    return versions_;
  }
  // The registration record a taken transaction carries in an output, if any.
  std::optional<messenger_registration::record::OnchainRecord> taken_record(
      const std::string& txid) const {
    std::lock_guard lock(mutex_);
    auto raw = raw_by_txid_.find(txid);
    if (raw == raw_by_txid_.end()) return std::nullopt;
    auto tx = MUST(segwit_tx::parse_transaction(MUST(base::from_hex(raw->second))));
    for (const auto& output : tx.outputs) {
      if (auto found = messenger_registration::record::decode_from_script(output.script_pubkey))
        return found;
    }
    return std::nullopt;
  }
  // Mines `raw_hex` as though it had been broadcast; its id in display hex.
  std::string mine_raw(const std::string& raw_hex) {
    std::lock_guard lock(mutex_);
    auto tx = MUST(segwit_tx::parse_transaction(MUST(base::from_hex(raw_hex))));
    const Hash32 id = segwit_tx::txid(tx);
    mine(id, raw_hex, tx);
    taken_.push_back(messenger_gateway_client::display_hex(id));
    return taken_.back();
  }
  // The shielded outputs of the last transaction taken, as "/output/{txid}/{index}" bodies; an
  // index past them is answered 404 with `end_reason` (none: a bare 404).
  void shielded_outputs(std::vector<Answer> outputs,
                        std::optional<std::string> end_reason = "output_index_out_of_range") {
    std::lock_guard lock(mutex_);
    outputs_ = std::move(outputs);
    end_reason_ = std::move(end_reason);
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& request : relay_.requests()) out.push_back(request.path);
    return out;
  }

 private:
  Answer route(const messenger_relay_client::testing::SeenRequest& request) {
    std::lock_guard lock(mutex_);
    const std::string& path = request.path;
    if (path == "/server/info") {
      return {.body = R"({"network":"testnet","genesis_hash":")" +
                      messenger_gateway_client::display_hex(genesis_) + R"(","best_height":)" +
                      std::to_string(kChainLength - 1) + "}"};
    }
    if (path == "/transparent/utxos") return utxos(request.body);
    if (path == "/tx/send") return broadcast(request.body);
    if (path.starts_with("/tx/inclusion/")) return inclusion(path.substr(14));
    if (!taken_.empty() && path.starts_with("/output/" + taken_.back() + "/"))
      return output(std::stoul(path.substr(path.rfind('/') + 1)));
    if (auto page = pages_.find(path); page != pages_.end()) return {.body = page->second};
    return {.status = 404, .body = R"({"reason":"not_found"})"};
  }

  // One output of 100,000 atoms for the first script asked (the receive address #0).
  Answer utxos(const std::string& body) {
    const size_t open = body.find('[');
    const size_t first = body.find('"', open);
    const size_t end = body.find('"', first + 1);
    const std::string script = body.substr(first + 1, end - first - 1);
    return {.body = R"({"network":"testnet","utxos":[{"txid":")" + std::string(64, '7') +
                    R"(","vout":1,"scriptPubKey":")" + script +
                    R"(","valueSat":"100000","confirmations":6}]})"};
  }

  Answer broadcast(const std::string& body) {
    const size_t key = body.find("\"raw_tx\"");
    const size_t first = body.find('"', body.find(':', key));
    const std::string raw_hex = body.substr(first + 1, body.find('"', first + 1) - first - 1);
    auto tx = segwit_tx::parse_transaction(MUST(base::from_hex(raw_hex)));
    if (!tx) return {.status = 400, .body = "TX decode failed"};
    versions_.push_back(tx->version);
    if (refusal_) return *refusal_;
    if (version3_refusal_ && tx->version == 3) return {.status = 400, .body = *version3_refusal_};
    const Hash32 id = segwit_tx::txid(*tx);
    const std::string display = messenger_gateway_client::display_hex(id);
    mine(id, raw_hex, *tx);
    taken_.push_back(display);
    return {.body = R"({"network":"testnet","txid":")" + display + "\"}"};
  }

  void mine(const Hash32& id, const std::string& raw_hex, const segwit_tx::Transaction& tx) {
    block_txids_ = mt::make_txids(3);
    block_txids_[1] = id;
    raw_hex_ = raw_hex;
    raw_by_txid_[messenger_gateway_client::display_hex(id)] = raw_hex;
    script_hexes_.clear();
    for (const auto& output : tx.outputs)
      script_hexes_.push_back(base::to_hex(output.script_pubkey));
    chain_[kBlockHeight].merkle_root = mt::merkle_root(block_txids_);
    mt::relink(chain_, kBlockHeight);
    pages_.clear();
    for (const auto& served : gwt::header_pages(chain_, 0, kBlockHeight, 64))
      pages_[served.path] = gwt::header_page_body(served.page);
  }

  Answer output(size_t index) {
    if (index < outputs_.size()) return outputs_[index];
    if (!end_reason_) return {.status = 404, .body = ""};
    return {.status = 404, .body = R"({"reason":")" + *end_reason_ + "\"}"};
  }

  Answer inclusion(const std::string& txid) {
    if (raw_hex_.empty() || taken_.empty() || txid != taken_.back())
      return {.status = 404, .body = R"({"reason":"transaction_not_found"})"};
    if (mining_ == Mining::Mempool) return {.status = 404, .body = R"({"reason":"not_in_block"})"};
    mt::BlockHeader header = chain_[kBlockHeight];
    std::vector<Hash32> txids = block_txids_;
    if (mining_ == Mining::Lie) {
      // A block of other transactions beside it: a root, and so a header, the chain does not
      // hold at that height.
      txids[0][0] ^= 1;
      header.merkle_root = mt::merkle_root(txids);
      mt::seal(header);
    }
    auto parts = mt::merkleblock_parts(header, txids, {1});
    return {.body = gwt::inclusion_body({.txid = txid,
                                         .proof_hex = base::to_hex(mt::encode(parts)),
                                         .output_scripts = script_hexes_,
                                         .raw_tx_hex = raw_hex_,
                                         .height = kBlockHeight})};
  }

  mutable std::mutex mutex_;
  std::vector<mt::BlockHeader> chain_ = mt::make_chain(kChainLength);  // guarded by mutex_
  Hash32 genesis_{};
  messenger_gateway_client::ChainProfiles profiles_ =
      messenger_gateway_client::ChainProfiles::none();
  Mining mining_ = Mining::InBlock;
  std::optional<std::string> version3_refusal_;
  std::optional<Answer> refusal_;
  std::vector<Hash32> block_txids_;
  std::string raw_hex_;
  std::map<std::string, std::string> raw_by_txid_;  // every transaction taken
  std::vector<std::string> script_hexes_;
  std::vector<std::string> taken_;
  std::vector<uint32_t> versions_;
  std::map<std::string, std::string> pages_;
  std::vector<Answer> outputs_;
  std::optional<std::string> end_reason_ = "output_index_out_of_range";
  messenger_relay_client::testing::FakeRelay relay_;
};

}  // namespace messenger_app::runtime::testing
