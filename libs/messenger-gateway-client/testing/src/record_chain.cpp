/*
 * Plays a gateway that knows a set of registration transactions. The put methods build a
 * transaction, place it in a small block and store two things: an inclusion answer under the
 * transaction's path and a lookup hit under its commitment. The relay passes incoming requests to
 * route, which answers from those maps. mutex_ guards the maps and the counter, since tests may
 * add records while requests are being served.
 */
#include "messenger_gateway_client/testing/record_chain.h"

#include "base/encoding.h"
#include "base/result.h"
#include "base/utf8.h"
#include "messenger_gateway_client/registration_lookup.h"
#include "messenger_gateway_client/testing/fake_gateway.h"
#include "messenger_gateway_client/testing/registration_block.h"
#include "messenger_gateway_client/wire_hex.h"
#include "messenger_registration/testing/chain_fixture.h"
#include "segwit_tx/transaction.h"

namespace messenger_gateway_client::testing {

namespace mt = messenger_registration::testing;

constexpr std::string_view kLookupPrefix = "/registrations/commitment/";

// The relay keeps a callback holding this, so the object must stay at its address while the relay
// can call it.
RecordChain::RecordChain() : relay_([this](const auto& request) { return route(request); }) {}

std::vector<std::string> RecordChain::paths() const {
  std::vector<std::string> out;
  for (const auto& request : relay_.requests()) out.push_back(request.path);
  return out;
}

std::string RecordChain::put_record(std::string_view commitment_hex,
                                    std::string_view op_return_hex, Where where) {
  return put_transaction(commitment_hex, op_return_hex, where);
}

// The lookup still lists this transaction under the commitment, so a client finds out that the
// record is missing by looking at the output script.
std::string RecordChain::put_plain(std::string_view commitment_hex) {
  // A pay-to-witness-key-hash output: no record in it.
  return put_transaction(commitment_hex, "0014" + std::string(40, '5'), Where::Block);
}

// Changes just the completeness type of the lookup answer; hits already stored for the commitment
// are still listed. The key is lowercased as in put_transaction, while route uses the path as it
// came, so a request has to spell the commitment in lowercase.
void RecordChain::empty_answer(std::string_view commitment_hex, std::string answer_type) {
  std::lock_guard lock(mutex_);
  answer_types_[base::ascii_lower(commitment_hex)] = std::move(answer_type);
}

// An answer given here wins over the built-in routes, because route searches this map first. It
// also replaces an inclusion answer already stored under the same path.
void RecordChain::answer(std::string path, Answer answer) {
  std::lock_guard lock(mutex_);
  answers_[std::move(path)] = std::move(answer);
}

std::string RecordChain::put_transaction(std::string_view commitment_hex,
                                         std::string_view script_hex, Where where) {
  std::lock_guard lock(mutex_);
  const base::Bytes script = MUST(base::from_hex(script_hex));
  segwit_tx::Transaction tx;
  segwit_tx::TxIn input;
  input.prevout.txid.fill(0x31);
  input.prevout.vout = next_++;  // a distinct transaction per record
  tx.inputs.push_back(std::move(input));
  tx.outputs.push_back({.value = 0, .script_pubkey = script});
  const Hash32 id = segwit_tx::txid(tx);
  const std::string txid = display_hex(id);
  // next_ has already moved on, so a record whose input spends vout 1 gets height 202. Heights
  // therefore differ between records, as the transactions do.
  const uint64_t height = 200 + next_;

  std::vector<Hash32> txids = mt::make_txids(3, uint8_t(next_));
  // The order matters: the id takes position 1, then the root is computed over the final list,
  // then the header is sealed with that root in it. The proof below names the same position.
  txids[1] = id;
  mt::BlockHeader header = mt::make_chain(1)[0];
  header.merkle_root = mt::merkle_root(txids);
  mt::seal(header);
  const std::string path = "/tx/inclusion/" + txid;
  switch (where) {
    case Where::Block:
      answers_[path] = {.body = inclusion_body(
                            {.txid = txid,
                             .proof_hex = base::to_hex(
                                 mt::encode(mt::merkleblock_parts(header, txids, {1}))),
                             .output_scripts = {std::string(script_hex)},
                             .raw_tx_hex = base::to_hex(segwit_tx::serialize(tx)),
                             .height = height})};
      break;
    case Where::Mempool:
      answers_[path] = {.status = 404, .body = R"({"reason":"not_in_block"})"};
      break;
    case Where::Unknown:
      answers_[path] = {.status = 404, .body = R"({"reason":"transaction_not_found"})"};
      break;
  }
  // The hit is added whatever where says. A Mempool or Unknown record is thus listed with a height
  // although its inclusion path answers 404, and the two cases differ by the reason in that body.
  const std::string commitment = base::ascii_lower(commitment_hex);
  hits_[commitment].push_back(R"({"txid":")" + txid + R"(","vout":0,"height":)" +
                              std::to_string(height) + R"(,"block_hash":")" +
                              std::string(64, 'b') + R"(","kind":"open","commitment_hex":")" +
                              commitment + "\"}");
  return txid;
}

// Looks in a fixed order: stored answers, the server info, the commitment lookup, then a 404 for
// the rest.
RecordChain::Answer RecordChain::route(const messenger_relay_client::testing::SeenRequest& request) {
  std::lock_guard lock(mutex_);
  if (auto given = answers_.find(request.path); given != answers_.end()) return given->second;
  if (request.path == "/server/info") return {.body = server_info_body()};
  if (!request.path.starts_with(kLookupPrefix))
    return {.status = 404, .body = R"({"reason":"not_found"})"};
  const std::string commitment = request.path.substr(kLookupPrefix.size());
  std::string list;
  // A commitment with no records yields an empty list rather than an error. Its answer type is
  // kUnprovenAbsence unless empty_answer set another, and the same default applies when there are
  // hits.
  for (const std::string& hit : hits_[commitment]) list += (list.empty() ? "" : ",") + hit;
  auto type = answer_types_.find(commitment);
  const std::string answer_type =
      type != answer_types_.end() ? type->second : std::string(kUnprovenAbsence);
  return {.body = R"({"registrations":[)" + list + R"(],"completeness":{"answer_type":")" +
                  answer_type + "\"}}"};
}

}  // namespace messenger_gateway_client::testing
