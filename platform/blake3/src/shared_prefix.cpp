// Inputs that fit one chunk are hashed as that chunk alone, which is also the root: the blocks
// that lie wholly in the prefix, before the last block, are the same in every input, so their
// chaining value is computed once; the remaining blocks of every input start from it, and the
// last is compressed with CHUNK_END | ROOT, whose first eight output words are the hash.
#include "blake3/shared_prefix.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "internal.h"

namespace blake3 {

using namespace internal;

namespace {

// Inputs laid out for the kernels at a time: their blocks stay in the first-level cache.
constexpr size_t kInputsPerRun = 64;

}  // namespace

void hash_each_tail(base::ByteView prefix, base::ByteView tails, size_t tail_len,
                    std::span<Digest> out) {
  const size_t count = out.size();
  const size_t len = prefix.size() + tail_len;
  if (len == 0 || len > kChunkLen) {
    base::Bytes input(prefix.begin(), prefix.end());
    for (size_t i = 0; i < count; ++i) {
      input.resize(prefix.size());
      input.insert(input.end(), tails.begin() + long(i * tail_len),
                   tails.begin() + long((i + 1) * tail_len));
      out[i] = hash(input);
    }
    return;
  }

  const size_t blocks = (len + kBlockLen - 1) / kBlockLen;
  const size_t shared = std::min(prefix.size() / kBlockLen, blocks - 1);
  uint32_t cv[8];
  std::memcpy(cv, kIV, sizeof cv);
  for (size_t b = 0; b < shared; ++b) {
    uint32_t words[16];
    compress(cv, prefix.data() + b * kBlockLen, kBlockLen, 0, b == 0 ? kChunkStart : 0, words);
    std::memcpy(cv, words, sizeof cv);
  }

  // Each input's own blocks: the prefix past the shared blocks, its tail, zeros to the block.
  const base::ByteView rest = prefix.subspan(shared * kBlockLen);
  const size_t own_blocks = blocks - shared;
  const size_t stride = own_blocks * kBlockLen;
  const auto last_len = uint8_t(len - (blocks - 1) * kBlockLen);
  // The prefix's rest and the zeros after the tail are laid once; each run writes the tails.
  std::array<uint8_t, kInputsPerRun * kChunkLen> laid;
  const size_t slots = std::min(kInputsPerRun, count);
  std::memset(laid.data(), 0, slots * stride);
  for (size_t j = 0; j < slots; ++j) {
    std::memcpy(laid.data() + j * stride, rest.data(), rest.size());
  }
  for (size_t first = 0; first < count; first += kInputsPerRun) {
    const size_t run = std::min(kInputsPerRun, count - first);
    for (size_t j = 0; j < run; ++j) {
      std::memcpy(laid.data() + j * stride + rest.size(), tails.data() + (first + j) * tail_len,
                  tail_len);
    }
    static_assert(sizeof(Digest) == 32);
    hash_many(laid.data(), stride, run, own_blocks, cv, 0, false, 0, shared == 0 ? kChunkStart : 0,
              kChunkEnd | kRoot, reinterpret_cast<uint8_t*>(out.data() + first), last_len);
  }
}

}  // namespace blake3
