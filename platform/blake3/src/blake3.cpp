// The BLAKE3 tree (paper sections 2.1 and 5.1): the input is split into 1024-byte chunks, each
// chunk is hashed to a chaining value, and pairs of chaining values are hashed into parents up
// to the root, whose compression with the ROOT flag gives the output.
//
// The Hasher keeps the chaining values of completed subtrees on a stack. Merging is lazy: two
// subtrees are merged into their parent only once input to their right is known to exist,
// since the node that has no input to its right may be the root, which is compressed
// differently. Long inputs skip the chunk buffer: runs of whole chunks are hashed as aligned
// subtrees, many chunks and then many parents at once with the SIMD kernels, and the subtree's
// two children are pushed on the stack.
#include "blake3/blake3.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/secret.h"
#include "internal.h"
#include "words.h"

namespace blake3 {

using namespace internal;

namespace {

// Chunks hashed in one go by the subtree path: 128 KiB of input, 6 KiB of chaining values.
constexpr size_t kMaxSubtreeChunks = 128;

}  // namespace

// What goes into a compression whose output is not yet known to be a chaining value or the root.
struct internal::Output {
  uint32_t cv[8];
  uint8_t block[kBlockLen];
  uint8_t block_len;
  uint64_t counter;
  uint8_t flags;

  void chaining_value(uint8_t out[32]) const {
    uint32_t words[16];
    compress(cv, block, block_len, counter, flags, words);
    for (int i = 0; i < 8; ++i) store32(out + 4 * i, words[i]);
  }

  // Bytes [offset, offset + len) of the root's extendable output: output block i is the root
  // compressed with counter i.
  void root_bytes(uint64_t offset, uint8_t* out, size_t len) const {
    uint64_t index = offset / 64;
    size_t skip = offset % 64;
    while (len > 0) {
      uint32_t words[16];
      compress(cv, block, block_len, index, flags | kRoot, words);
      uint8_t bytes[64];
      for (int i = 0; i < 16; ++i) store32(bytes + 4 * i, words[i]);
      size_t take = std::min(len, 64 - skip);
      std::memcpy(out, bytes + skip, take);
      base::wipe(bytes, sizeof bytes);
      out += take;
      len -= take;
      skip = 0;
      ++index;
    }
  }
};

namespace {

Output parent_output(const uint8_t left[32], const uint8_t right[32], const uint32_t key[8],
                     uint8_t flags) {
  Output o;
  std::memcpy(o.cv, key, 32);
  std::memcpy(o.block, left, 32);
  std::memcpy(o.block + 32, right, 32);
  o.block_len = kBlockLen;
  o.counter = 0;
  o.flags = flags | kParent;
  return o;
}

void parent_cv(const uint8_t left[32], const uint8_t right[32], const uint32_t key[8],
               uint8_t flags, uint8_t out[32]) {
  parent_output(left, right, key, flags).chaining_value(out);
}

// The chaining values of the two children of the subtree of `chunks` whole chunks (a power of
// two, at least 2) that starts at chunk `counter`.
void hash_subtree(const uint8_t* input, size_t chunks, const uint32_t key[8], uint64_t counter,
                  uint8_t flags, uint8_t out[64]) {
  uint8_t a[kMaxSubtreeChunks * 32];
  uint8_t b[kMaxSubtreeChunks / 2 * 32];
  hash_many(input, kChunkLen, chunks, kBlocksPerChunk, key, counter, true, flags, kChunkStart,
            kChunkEnd, a);
  uint8_t* level = a;
  uint8_t* next = b;
  for (size_t n = chunks; n > 2; n /= 2) {
    hash_many(level, kBlockLen, n / 2, 1, key, 0, false, flags | kParent, 0, 0, next);
    std::swap(level, next);
  }
  std::memcpy(out, level, 64);
  base::wipe(a, chunks * 32);
  base::wipe(b, chunks / 2 * 32);
}

void words_from_key(KeyView key, uint32_t out[8]) {
  for (int i = 0; i < 8; ++i) out[i] = load32(key.data() + 4 * i);
}

// Merges the top of `stack` while it holds more subtrees than the binary digits of `total`, the
// number of chunks it covers: with input known to follow, each such pair is a parent's children.
void merge(uint8_t (*stack)[32], uint8_t& len, uint64_t total, const uint32_t key[8],
           uint8_t flags) {
  while (len > std::popcount(total)) {
    parent_cv(stack[len - 2], stack[len - 1], key, flags, stack[len - 2]);
    --len;
  }
}

}  // namespace

Hasher::Hasher() : Hasher(kIV, 0) {}

Hasher::Hasher(const uint32_t key[8], uint8_t flags) : flags_(flags) {
  std::memcpy(key_, key, sizeof key_);
  std::memcpy(chunk_cv_, key, sizeof chunk_cv_);
}

Hasher Hasher::new_keyed(KeyView key) {
  uint32_t words[8];
  words_from_key(key, words);
  Hasher h(words, kKeyedHash);
  base::wipe(words, sizeof words);
  return h;
}

Hasher Hasher::new_derive_key(std::string_view context) {
  Hasher context_hasher(kIV, kDeriveKeyContext);
  context_hasher.update(base::as_bytes(context));
  Digest context_key = context_hasher.finalize();
  uint32_t words[8];
  words_from_key(context_key, words);
  Hasher h(words, kDeriveKeyMaterial);
  base::wipe(words, sizeof words);
  base::wipe(context_key.data(), context_key.size());
  return h;
}

Hasher::~Hasher() {
  base::wipe(key_, sizeof key_);
  base::wipe(chunk_cv_, sizeof chunk_cv_);
  base::wipe(block_, sizeof block_);
  base::wipe(stack_, 32 * size_t{stack_used_});
}

void Hasher::reset() {
  base::wipe(block_, sizeof block_);
  base::wipe(stack_, 32 * size_t{stack_used_});
  std::memcpy(chunk_cv_, key_, sizeof chunk_cv_);
  chunk_counter_ = 0;
  block_len_ = 0;
  blocks_compressed_ = 0;
  stack_len_ = 0;
  stack_used_ = 0;
}

size_t Hasher::chunk_len() const { return size_t{blocks_compressed_} * kBlockLen + block_len_; }

void Hasher::push_cv(const uint8_t cv[32], uint64_t chunk_counter) {
  merge(stack_, stack_len_, chunk_counter, key_, flags_);
  std::memcpy(stack_[stack_len_], cv, 32);
  ++stack_len_;
  stack_used_ = std::max(stack_used_, stack_len_);
}

void Hasher::compress_block(const uint8_t block[kBlockLen]) {
  uint32_t words[16];
  compress(chunk_cv_, block, kBlockLen, chunk_counter_,
           flags_ | (blocks_compressed_ == 0 ? kChunkStart : 0), words);
  std::memcpy(chunk_cv_, words, sizeof chunk_cv_);
  ++blocks_compressed_;
}

// Adds input that fits in the current chunk. A full block stays buffered until more input
// arrives, since the chunk's last block is compressed with CHUNK_END.
void Hasher::chunk_update(const uint8_t* data, size_t len) {
  while (len > 0) {
    if (block_len_ == kBlockLen) {
      compress_block(block_);
      block_len_ = 0;
    }
    if (block_len_ == 0) {
      for (; len > kBlockLen; data += kBlockLen, len -= kBlockLen) compress_block(data);
    }
    size_t take = std::min(len, kBlockLen - block_len_);
    std::memcpy(block_ + block_len_, data, take);
    block_len_ = static_cast<uint8_t>(block_len_ + take);
    data += take;
    len -= take;
  }
}

Hasher& Hasher::update(base::ByteView input) {
  const uint8_t* data = input.data();
  size_t len = input.size();
  if (len == 0) return *this;

  // Complete the chunk being filled. Once it is full and more input follows, it is done.
  if (chunk_len() > 0) {
    size_t take = std::min(len, kChunkLen - chunk_len());
    chunk_update(data, take);
    data += take;
    len -= take;
    if (len == 0) return *this;
    uint8_t cv[32];
    chunk_output().chaining_value(cv);
    push_cv(cv, chunk_counter_);
    std::memcpy(chunk_cv_, key_, sizeof chunk_cv_);
    ++chunk_counter_;
    block_len_ = 0;
    blocks_compressed_ = 0;
  }

  // Whole chunks straight from the input, as the largest subtrees that the position allows. A
  // single chunk is taken only when more input follows it; a subtree of two or more leaves its
  // two children on the stack, which keeps the last node's root role open.
  while (len > kChunkLen) {
    size_t chunks = std::bit_floor(std::min(len / kChunkLen, kMaxSubtreeChunks));
    while (chunk_counter_ & (chunks - 1)) chunks /= 2;
    if (chunks == 1) {
      uint8_t cv[32];
      hash_many(data, kChunkLen, 1, kBlocksPerChunk, key_, chunk_counter_, true, flags_,
                kChunkStart, kChunkEnd, cv);
      push_cv(cv, chunk_counter_);
    } else {
      uint8_t children[64];
      hash_subtree(data, chunks, key_, chunk_counter_, flags_, children);
      push_cv(children, chunk_counter_);
      push_cv(children + 32, chunk_counter_ + chunks / 2);
    }
    chunk_counter_ += chunks;
    data += chunks * kChunkLen;
    len -= chunks * kChunkLen;
  }

  chunk_update(data, len);
  return *this;
}

Output Hasher::chunk_output() const {
  Output o;
  std::memcpy(o.cv, chunk_cv_, sizeof o.cv);
  std::memcpy(o.block, block_, block_len_);
  std::memset(o.block + block_len_, 0, kBlockLen - block_len_);
  o.block_len = block_len_;
  o.counter = chunk_counter_;
  o.flags = flags_ | kChunkEnd | (blocks_compressed_ == 0 ? kChunkStart : 0);
  return o;
}

void Hasher::finalize_xof(std::span<uint8_t> out, uint64_t offset) const {
  Output root;
  uint8_t stack[kMaxDepth][32];
  uint8_t len = stack_len_;
  std::memcpy(stack, stack_, 32 * size_t{len});
  if (chunk_len() > 0 || len == 0) {
    // The current chunk is the rightmost node: everything on the stack lies to its left.
    merge(stack, len, chunk_counter_, key_, flags_);
    root = chunk_output();
  } else {
    // The input ended with a subtree whose two children are on top of the stack.
    root = parent_output(stack[len - 2], stack[len - 1], key_, flags_);
    len = static_cast<uint8_t>(len - 2);
  }
  while (len > 0) {
    uint8_t cv[32];
    root.chaining_value(cv);
    --len;
    root = parent_output(stack[len], cv, key_, flags_);
  }
  root.root_bytes(offset, out.data(), out.size());
  base::wipe(stack, 32 * size_t{stack_len_});
  base::wipe(&root, sizeof root);
}

Digest Hasher::finalize() const {
  Digest out;
  finalize_xof(out);
  return out;
}

Digest hash(base::ByteView data) { return Hasher().update(data).finalize(); }

Digest keyed_hash(KeyView key, base::ByteView data) {
  return Hasher::new_keyed(key).update(data).finalize();
}

Digest derive_key(std::string_view context, base::ByteView material) {
  return Hasher::new_derive_key(context).update(material).finalize();
}

}  // namespace blake3
