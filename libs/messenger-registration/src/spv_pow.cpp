/*
 * Computes a header's block identity and checks its proof of work. The check takes the hash
 * function as a parameter, so progpow_at_height or another function of the same shape can serve.
 */
#include "messenger_registration/spv_pow.h"

#include "kawpow_verify/kawpow_verify.h"
#include "messenger_registration/targets.h"

namespace messenger_registration::spv {
using kawpow_verify::reversed;

Hash32 block_identity(const BlockHeader& header) {
  return kawpow_verify::block_identity(header.kawpow_header_hash(), header.mix_hash, header.nonce);
}

std::optional<PowOutput> progpow_at_height(uint64_t height, const Hash32& header_hash,
                                           uint64_t nonce) {
  // The library's block number is signed 32-bit: such heights would become negative epochs.
  if (height > static_cast<uint64_t>(INT32_MAX)) return std::nullopt;
  // This call uses the byte order opposite to the headers', so the hash is reversed going in and
  // both results coming out.
  const auto out = kawpow_verify::progpow_chain_hash(static_cast<int32_t>(height),
                                                     reversed(header_hash), nonce);
  if (!out) return std::nullopt;
  return PowOutput{reversed(out->mix_hash), reversed(out->final_hash)};
}

bool proof_of_work_holds(const BlockHeader& header, const ProofOfWork& pow) {
  const auto out = pow(header.height, header.kawpow_header_hash(), header.nonce);
  // No output means failure, and a low final hash alone is not enough: the mix must be the
  // header's own.
  return out && out->mix_hash == header.mix_hash &&
         headerchain::meets_target(out->final_hash, header.bits);
}

}  // namespace messenger_registration::spv
