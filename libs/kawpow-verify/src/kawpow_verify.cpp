#include "kawpow_verify/kawpow_verify.h"

#include <algorithm>

#include "kawpow_verify/adapter.h"

namespace kawpow_verify {
Hash32 reversed(const Hash32& hash) {
  Hash32 out;
  std::reverse_copy(hash.begin(), hash.end(), out.begin());
  return out;
}

std::optional<ChainHash> progpow_chain_hash(int32_t block_number, const Hash32& header_hash,
                                            uint64_t nonce) {
  ChainHash out;
  if (tavrin_kawpow_chain_hash(block_number, header_hash.data(), nonce, out.mix_hash.data(),
                               out.final_hash.data()) != 0)
    return std::nullopt;
  return out;
}

Hash32 block_identity(const Hash32& header_hash, const Hash32& mix_hash, uint64_t nonce) {
  Hash32 final_hash;
  tavrin_kawpow_only_mix(reversed(header_hash).data(), reversed(mix_hash).data(), nonce,
                         final_hash.data());
  return reversed(final_hash);
}

}  // namespace kawpow_verify
