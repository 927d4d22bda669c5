/*
 * Plays a gateway over HTTP from one generated header chain. The relay passes each request to
 * State::route, which picks an answer by its path. An accepted broadcast goes through mine, which
 * puts it in the block at kBlockHeight, relinks the chain and rebuilds the header pages; later
 * history, inclusion and output requests are answered from that state. Proof data is kept for the
 * latest transaction only, so a test has to ask for the proof of one before the next is taken.
 * Methods that change the script take the same mutex as route, so they can be called while the
 * server runs.
 */
#include "chain_node.h"

#include <map>
#include <mutex>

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

struct ChainNode::State {
  using Answer = messenger_relay_client::testing::FakeAnswer;

  // The handler captures this, so a State must stay at one address; ChainNode keeps it behind a
  // unique_ptr for its whole life.
  State() : relay_([this](const auto& request) { return route(request); }) {
    // Mining reseals headers from kBlockHeight upwards only, so this hash stays right however many
    // transactions are taken.
    genesis_ = messenger_registration::spv::block_identity(chain_[0]);
    profiles_ = messenger_gateway_client::ChainProfiles::desktop(
        {"testnet-0.3.0-closed", messenger_gateway_client::display_hex(genesis_)},
        {"testnet-0.2.0", std::string(64, 'e')});
  }

  Answer route(const messenger_relay_client::testing::SeenRequest& request) {
    // Held until the whole answer is built. The helpers below rely on it and must not lock again,
    // because std::mutex is not recursive.
    std::lock_guard lock(mutex_);
    const std::string& path = request.path;
    if (path == "/server/info") {
      // Heights count from 0, so the 130 headers end at a best height of 129.
      return {.body = R"({"network":"testnet","genesis_hash":")" +
                      messenger_gateway_client::display_hex(genesis_) + R"(","best_height":)" +
                      std::to_string(kChainLength - 1) + "}"};
    }
    if (path == "/transparent/utxos") return utxos(request.body);
    if (path == "/transparent/history") return history(request.body);
    if (path == "/tx/send") return broadcast(request.body);
    // 14 is the length of "/tx/inclusion/", which leaves the txid.
    if (path.starts_with("/tx/inclusion/")) return inclusion(path.substr(14));
    // Only the latest transaction has outputs to serve; a request for an earlier one falls through
    // to the 404. The empty check must come first, as back() needs an element.
    if (!taken_.empty() && path.starts_with("/output/" + taken_.back() + "/"))
      return output(std::stoul(path.substr(path.rfind('/') + 1)));
    // Pages are built by mine, so header pages are answered 404 until a first transaction has been
    // mined.
    if (auto page = pages_.find(path); page != pages_.end()) return {.body = page->second};
    return {.status = 404, .body = R"({"reason":"not_found"})"};
  }

  // The first script a request asks about (the receive address #0).
  static std::string first_script(const std::string& body) {
    // Takes the text between the first two quotes after the first bracket, so a list of "aa" and
    // "bb" gives aa. Key names are not looked at: the script list must be the first array in the
    // body.
    const size_t open = body.find('[');
    const size_t first = body.find('"', open);
    const size_t end = body.find('"', first + 1);
    return body.substr(first + 1, end - first - 1);
  }

  // The transactions taken, for the first script asked: mined in the block at kBlockHeight, or
  // waiting in the mempool.
  Answer history(const std::string& body) {
    const std::string script = first_script(body);
    // Lie counts as mined here, under the chain's true block hash; the false header appears only
    // in the inclusion proof.
    const bool mined = mining_ != Mining::Mempool;
    std::string rows;
    for (const std::string& txid : taken_) {
      if (!rows.empty()) rows += ",";
      rows += R"({"txid":")" + txid + R"(","height":)" + std::to_string(mined ? kBlockHeight : 0) +
              (mined ? R"(,"blockHash":")" +
                           messenger_gateway_client::display_hex(
                               messenger_registration::spv::block_identity(chain_[kBlockHeight])) +
                           "\""
                     : std::string()) +
              R"(,"scriptPubKeys":[")" + script + "\"]}";
    }
    return {.body = R"({"network":"testnet","transactions":[)" + rows + "]}"};
  }

  // One output of 100,000 atoms for the first script asked (the receive address #0).
  Answer utxos(const std::string& body) {
    // The asked script is echoed back, so the output belongs to whichever address comes first. It
    // does not depend on what was taken: the same output is offered again after a broadcast.
    const std::string script = first_script(body);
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
    // Noted before the refusals, so refused attempts count too: a refused version 3 followed by an
    // accepted version 2 leaves {3, 2} here and one id in taken_.
    versions_.push_back(tx->version);
    // The general refusal is checked first, so its status and words win when both refusals are
    // set.
    if (refusal_) return *refusal_;
    if (version3_refusal_ && tx->version == 3) return {.status = 400, .body = *version3_refusal_};
    const Hash32 id = segwit_tx::txid(*tx);
    const std::string display = messenger_gateway_client::display_hex(id);
    mine(id, raw_hex, *tx);
    taken_.push_back(display);
    return {.body = R"({"network":"testnet","txid":")" + display + "\"}"};
  }

  // Replaces whatever transaction the block held before. It runs in each mining mode, since the
  // mode is read only when a request is answered.
  void mine(const Hash32& id, const std::string& raw_hex, const segwit_tx::Transaction& tx) {
    block_txids_ = mt::make_txids(3);
    // Index 1 leaves the first place, the coinbase's in a real block, to another id, and gives the
    // proof a neighbour on the left. The match position in inclusion must stay the same.
    block_txids_[1] = id;
    raw_hex_ = raw_hex;
    // This map keeps earlier transactions for taken_record, while raw_hex_ and script_hexes_
    // describe only the latest.
    raw_by_txid_[messenger_gateway_client::display_hex(id)] = raw_hex;
    script_hexes_.clear();
    for (const auto& output : tx.outputs)
      script_hexes_.push_back(base::to_hex(output.script_pubkey));
    // The order matters: the new root changes this header's hash, relinking carries that through
    // the later headers, and only then can the pages be built from the finished chain.
    chain_[kBlockHeight].merkle_root = mt::merkle_root(block_txids_);
    mt::relink(chain_, kBlockHeight);
    pages_.clear();
    for (const auto& served : gwt::header_pages(chain_, 0, kBlockHeight, 64))
      pages_[served.path] = gwt::header_page_body(served.page);
  }

  Answer output(size_t index) {
    if (index < outputs_.size()) return {.body = outputs_[index]};
    // With two outputs set, indexes 0 and 1 are served and 2 ends up here.
    if (!end_reason_) return {.status = 404, .body = ""};
    return {.status = 404, .body = R"({"reason":")" + *end_reason_ + "\"}"};
  }

  Answer inclusion(const std::string& txid) {
    if (raw_hex_.empty() || taken_.empty() || txid != taken_.back())
      return {.status = 404, .body = R"({"reason":"transaction_not_found"})"};
    // A reason of its own lets a client tell a transaction that waits in the mempool from one the
    // node does not know.
    if (mining_ == Mining::Mempool) return {.status = 404, .body = R"({"reason":"not_in_block"})"};
    // Header and ids are copies, so a lie alters this one answer and leaves the chain and its
    // served pages as they were.
    mt::BlockHeader header = chain_[kBlockHeight];
    std::vector<Hash32> txids = block_txids_;
    if (mining_ == Mining::Lie) {
      // A block of other transactions beside it: a root, and so a header, the chain does not
      // hold at that height.
      txids[0][0] ^= 1;
      header.merkle_root = mt::merkle_root(txids);
      // Sealing again keeps the altered header's proof of work valid, so the proof holds in itself
      // and fails only when compared with the chain's header at that height.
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
  std::vector<std::string> outputs_;
  std::optional<std::string> end_reason_ = "output_index_out_of_range";
  // Declared last so that it is built after the members its handler reads and destroyed before
  // them.
  messenger_relay_client::testing::FakeRelay relay_;
};

ChainNode::ChainNode() : state_(std::make_unique<State>()) {}

// Defined here because destroying the unique_ptr needs the complete State, which the header only
// declares.
ChainNode::~ChainNode() = default;

std::string ChainNode::base() const { return state_->relay_.base(); }

const messenger_gateway_client::ChainProfiles& ChainNode::profiles() const {
  return state_->profiles_;
}

// Returned without the lock because it is set in the constructor and never changed; the reference
// is good for as long as the node lives.
const Hash32& ChainNode::genesis() const { return state_->genesis_; }

std::shared_ptr<messenger_gateway_client::proven_headers::ProvenHeaders> ChainNode::fresh_headers()
    const {
  // Each call makes a separate object starting from this chain's genesis. FakePow has to go with
  // the way the chain was sealed.
  return messenger_gateway_client::proven_headers::ProvenHeaders::with_pow_threads(
      state_->genesis_, 1, mt::FakePow{});
}

void ChainNode::set_mining(Mining mining) {
  std::lock_guard lock(state_->mutex_);
  // Applies to transactions already taken as well: switching from Mempool to InBlock makes a
  // waiting one appear mined at the next request.
  state_->mining_ = mining;
}

void ChainNode::refuse_version3(std::string words) {
  std::lock_guard lock(state_->mutex_);
  state_->version3_refusal_ = std::move(words);
}

void ChainNode::refuse_every_broadcast(std::string words, int status) {
  std::lock_guard lock(state_->mutex_);
  state_->refusal_ = State::Answer{.status = status, .body = std::move(words)};
}

void ChainNode::take_broadcasts() {
  std::lock_guard lock(state_->mutex_);
  // Lifts only the general refusal; one set for version 3 stays in force.
  state_->refusal_.reset();
}

std::vector<std::string> ChainNode::taken() const {
  std::lock_guard lock(state_->mutex_);
  return state_->taken_;
}

std::vector<uint32_t> ChainNode::broadcast_versions() const {
  std::lock_guard lock(state_->mutex_);
  return state_->versions_;
}

std::optional<messenger_registration::record::OnchainRecord> ChainNode::taken_record(
    const std::string& txid) const {
  std::lock_guard lock(state_->mutex_);
  auto raw = state_->raw_by_txid_.find(txid);
  // An unknown txid and a transaction without a record both give nullopt. Otherwise the first
  // output that decodes wins.
  if (raw == state_->raw_by_txid_.end()) return std::nullopt;
  auto tx = MUST(segwit_tx::parse_transaction(MUST(base::from_hex(raw->second))));
  for (const auto& output : tx.outputs) {
    if (auto found = messenger_registration::record::decode_from_script(output.script_pubkey))
      return found;
  }
  return std::nullopt;
}

std::string ChainNode::mine_raw(const std::string& raw_hex) {
  std::lock_guard lock(state_->mutex_);
  auto tx = MUST(segwit_tx::parse_transaction(MUST(base::from_hex(raw_hex))));
  const Hash32 id = segwit_tx::txid(tx);
  // Goes around both refusals and adds nothing to the broadcast versions. The transaction becomes
  // the latest, so proofs and outputs are served for it from now on.
  state_->mine(id, raw_hex, tx);
  state_->taken_.push_back(messenger_gateway_client::display_hex(id));
  return state_->taken_.back();
}

void ChainNode::shielded_outputs(std::vector<std::string> outputs,
                                 std::optional<std::string> end_reason) {
  std::lock_guard lock(state_->mutex_);
  // Not tied to a txid: the list can be set before the broadcast, and it stays in place for each
  // later transaction until it is set again.
  state_->outputs_ = std::move(outputs);
  state_->end_reason_ = std::move(end_reason);
}

std::vector<std::string> ChainNode::paths() const {
  std::vector<std::string> out;
  // Comes from the relay's own request list, not from the state under mutex_, so no lock is taken
  // here.
  for (const auto& request : state_->relay_.requests()) out.push_back(request.path);
  return out;
}

}  // namespace messenger_app::runtime::testing
