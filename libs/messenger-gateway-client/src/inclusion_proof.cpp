/*
 * Checks that a transaction is in a block and that the block is linked to the trusted anchor by
 * proven headers. The gateway's Merkle proof is parsed and verified first, which gives an
 * inclusion and its height; a header walk up to that height is then handed to prove_segment. The
 * walk starts from a floor remembered in ProvenHeaders when one fits, and otherwise from the
 * anchor. The Merkle step alone says nothing about the chain the block belongs to, so callers that
 * need both use verify_inclusion_proving.
 */
#include "messenger_gateway_client/gateway_client.h"
#include "messenger_gateway_client/proven_headers.h"
#include "messenger_gateway_client/segment_prover.h"
#include "messenger_registration/merkleblock.h"

namespace messenger_gateway_client {

namespace {

using Kind = GatewayError::Kind;
using messenger_registration::proof::MerkleInclusion;

constexpr std::string_view kBelowCheckpoint =
    "the proof's block is below the pinned checkpoint; a forward header walk cannot reach it "
    "(pin a checkpoint at or below that block, or none at all)";

// Statuses 404 and 409 on a walk from a remembered floor lead to a second walk from the anchor.
// Other failures are final.
bool walk_again_from_the_anchor(const GatewayError& error) {
  return error.kind() == Kind::Status && (error.status_code() == 404 || error.status_code() == 409);
}

}  // namespace

std::optional<base::Bytes> VerifiedInclusion::raw_tx() const {
  // Empty text means there is no transaction to give, which is kept apart from a decoded
  // transaction of zero bytes.
  if (raw_tx_hex.empty()) return std::nullopt;
  return unhex(raw_tx_hex);
}

base::Result<VerifiedInclusion, GatewayError> GatewayClient::verify_inclusion_with_tx(
    std::string_view txid, std::stop_token stop) const {
  RawInclusion answer = TRY(tx_inclusion(txid, std::move(stop)));
  auto proof = unhex(answer.merkle_proof_hex);
  // The parser takes the id with its bytes in reverse of the displayed order.
  auto internal_txid = rev32(answer.txid);
  if (!proof || !internal_txid) return base::fail(GatewayError(Kind::Malformed));
  auto inclusion =
      messenger_registration::merkleblock::parse_inclusion(*proof, *internal_txid, answer.height);
  // Hex that does not decode was reported above as Malformed; BadProof is kept for a proof that
  // decodes but does not lead from the transaction to the block's Merkle root.
  if (!inclusion || !inclusion->verify_merkle()) return base::fail(GatewayError(Kind::BadProof));
  return VerifiedInclusion{.inclusion = std::move(inclusion).value(),
                           .block_hash = std::move(answer.block_hash),
                           .txid = std::move(answer.txid),
                           .raw_tx_hex = std::move(answer.raw_tx_hex),
                           .height = answer.height};
}

base::Result<std::pair<MerkleInclusion, uint64_t>, GatewayError> GatewayClient::verify_inclusion(
    std::string_view txid, std::stop_token stop) const {
  VerifiedInclusion verified = TRY(verify_inclusion_with_tx(txid, std::move(stop)));
  return std::pair{std::move(verified.inclusion), verified.height};
}

base::Result<void, GatewayError> GatewayClient::prove_with_memory(
    const MerkleInclusion& inclusion, uint64_t height, proven_headers::ProvenHeaders& memory,
    std::stop_token stop) const {
  const TrustedAnchor trusted = TRY(trusted_anchor());
  // Walks only go upwards. With an anchor at 1000, a proof at 999 is refused here without a
  // request, while one at 1000 is allowed.
  if (height < trusted.height)
    return base::fail(GatewayError::unverified_header_chain(kBelowCheckpoint));
  // The shorter way: only headers from the floor up are fetched. Once this walk succeeds, the
  // result of prove_segment is final, whether good or bad.
  if (auto floor = memory.start_for(trusted, height)) {
    auto walk = walk_from(floor->anchor(), height, stop);
    if (walk)
      return proven_headers::prove_segment(trusted, inclusion, memory, std::move(walk->headers),
                                           walk->anchor.height, std::move(floor), stop);
    if (!walk_again_from_the_anchor(walk.error())) return base::fail(walk.error());
  }
  const messenger_registration::chainproof::Anchor anchor{trusted.block_identity, trusted.height};
  // Reached when no floor fits or the gateway answered the floor walk with 404 or 409. The empty
  // optional tells prove_segment that this run starts at the trusted anchor.
  WalkedSegment walk = TRY(walk_from(anchor, height, stop));
  return proven_headers::prove_segment(trusted, inclusion, memory, std::move(walk.headers),
                                       walk.anchor.height, std::nullopt, stop);
}

base::Result<std::pair<MerkleInclusion, uint64_t>, GatewayError>
GatewayClient::verify_inclusion_proving(std::string_view txid,
                                        proven_headers::ProvenHeaders& memory,
                                        std::stop_token stop) const {
  // The Merkle check comes first because it supplies the height the header walk must reach. The
  // pair is returned only when both steps succeed.
  auto verified = TRY(verify_inclusion(txid, stop));
  TRY(prove_with_memory(verified.first, verified.second, memory, stop));
  return verified;
}

}  // namespace messenger_gateway_client
