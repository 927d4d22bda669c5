#include "ethash/progpow.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "progpow_parts.h"

namespace progpow {

uint32_t Kiss99::next() {
  z = 36969 * (z & 65535) + (z >> 16);
  w = 18000 * (w & 65535) + (w >> 16);
  const uint32_t mwc = (z << 16) + w;
  jsr ^= jsr << 17;
  jsr ^= jsr >> 13;
  jsr ^= jsr << 5;
  jcong = 69069 * jcong + 1234567;
  return (mwc ^ jcong) + jsr;
}

Mix fill_mix(uint64_t seed, uint32_t lane) {
  // The FNV state runs on from each word to the next.
  Kiss99 rng;
  rng.z = fnv1a(kFnvOffsetBasis, static_cast<uint32_t>(seed));
  rng.w = fnv1a(rng.z, static_cast<uint32_t>(seed >> 32));
  rng.jsr = fnv1a(rng.w, lane);
  rng.jcong = fnv1a(rng.jsr, lane);
  Mix mix;
  for (auto& word : mix) word = rng.next();
  return mix;
}

uint32_t merge(uint32_t a, uint32_t b, uint32_t selector) {
  const int shift = static_cast<int>(((selector >> 16) % 31) + 1);  // never a rotation by 0
  switch (selector % 4) {
    case 0: return a * 33 + b;
    case 1: return (a ^ b) * 33;
    case 2: return std::rotl(a, shift) ^ b;
    default: return std::rotr(a, shift) ^ b;
  }
}

uint32_t math(uint32_t a, uint32_t b, uint32_t selector) {
  switch (selector % 11) {
    case 0: return a + b;
    case 1: return a * b;
    case 2: return static_cast<uint32_t>((uint64_t{a} * b) >> 32);
    case 3: return std::min(a, b);
    case 4: return std::rotl(a, static_cast<int>(b % 32));
    case 5: return std::rotr(a, static_cast<int>(b % 32));
    case 6: return a & b;
    case 7: return a | b;
    case 8: return a ^ b;
    case 9: return static_cast<uint32_t>(std::countl_zero(a) + std::countl_zero(b));
    default: return static_cast<uint32_t>(std::popcount(a) + std::popcount(b));
  }
}

ProgramInit program_init(uint64_t prog_seed) {
  ProgramInit init;
  auto& rng = init.rng;
  rng.z = fnv1a(kFnvOffsetBasis, static_cast<uint32_t>(prog_seed));
  rng.w = fnv1a(rng.z, static_cast<uint32_t>(prog_seed >> 32));
  rng.jsr = fnv1a(rng.w, static_cast<uint32_t>(prog_seed));
  rng.jcong = fnv1a(rng.jsr, static_cast<uint32_t>(prog_seed >> 32));
  for (int i = 0; i < kRegs; ++i) init.dst[i] = init.src[i] = static_cast<uint8_t>(i);
  for (int i = kRegs - 1; i > 0; --i) {
    std::swap(init.dst[i], init.dst[rng.next() % (i + 1)]);
    std::swap(init.src[i], init.src[rng.next() % (i + 1)]);
  }
  return init;
}

Program make_program(uint64_t prog_seed) {
  ProgramInit init = program_init(prog_seed);
  Kiss99& rng = init.rng;
  Program program;
  int dst_count = 0, src_count = 0;
  for (int i = 0; i < std::max(kCntCache, kCntMath); ++i) {
    if (i < kCntCache) {
      CacheStep& step = program.cache[i];
      step.src = init.src[src_count++ % kRegs];
      step.dst = init.dst[dst_count++ % kRegs];
      step.selector = rng.next();
    }
    if (i < kCntMath) {
      MathStep& step = program.math[i];
      const uint32_t pick = rng.next() % (kRegs * (kRegs - 1));
      step.src1 = static_cast<uint8_t>(pick % kRegs);
      step.src2 = static_cast<uint8_t>(pick / kRegs);
      if (step.src2 >= step.src1) ++step.src2;  // any register but src1
      step.selector = rng.next();
      step.dst = init.dst[dst_count++ % kRegs];
      step.merge_selector = rng.next();
    }
  }
  for (int i = 0; i < kDagLoads; ++i) {
    program.dag_dst[i] = i == 0 ? 0 : init.dst[dst_count++ % kRegs];
    program.dag_selector[i] = rng.next();
  }
  return program;
}

namespace {

constexpr uint32_t kKawpowPad[15] = {0x72, 0x41, 0x56, 0x45, 0x4e, 0x43, 0x4f, 0x49,
                                     0x4e, 0x4b, 0x41, 0x57, 0x50, 0x4f, 0x57};  // rAVENCOINKAWPOW

using Words8 = std::array<uint32_t, 8>;

Words8 load_words(const ethash::Hash256& hash) {
  Words8 words;
  std::memcpy(words.data(), hash.data(), 32);
  return words;
}

ethash::Hash256 store_words(const Words8& words) {
  ethash::Hash256 hash;
  std::memcpy(hash.data(), words.data(), 32);
  return hash;
}

// keccak-f800 over header hash and nonce, padded with all of the KawPoW words.
Words8 initial_pass(const ethash::Hash256& header_hash, uint64_t nonce) {
  uint32_t state[25];
  std::memcpy(state, header_hash.data(), 32);
  state[8] = static_cast<uint32_t>(nonce);
  state[9] = static_cast<uint32_t>(nonce >> 32);
  std::copy(std::begin(kKawpowPad), std::end(kKawpowPad), state + 10);
  ethash::keccak_f800(state);
  Words8 out;
  std::copy(state, state + 8, out.begin());
  return out;
}

// keccak-f800 over the initial digest and the mix digest, padded with the first nine words.
Words8 final_pass(const Words8& initial, const Words8& mix_digest) {
  uint32_t state[25];
  std::copy(initial.begin(), initial.end(), state);
  std::copy(mix_digest.begin(), mix_digest.end(), state + 8);
  std::copy(kKawpowPad, kKawpowPad + 9, state + 16);
  ethash::keccak_f800(state);
  Words8 out;
  std::copy(state, state + 8, out.begin());
  return out;
}

void run_loop(const ethash::EpochContext& context, const Program& program, uint32_t entries,
              uint32_t loop, Mix (&mix)[kLanes]) {
  // The 256-byte dataset entry is four dataset items; lane l reads the 16 bytes at
  // ((l ^ loop) % 16) * 16 of it.
  const uint32_t base = mix[loop % kLanes][0] % entries;
  ethash::Item items[4];
  ethash::dataset_entry(context, 4 * base, items);
  const uint32_t* entry = items[0].words;
  const uint32_t* l1 = context.l1_cache();

  for (int i = 0; i < std::max(kCntCache, kCntMath); ++i) {
    if (i < kCntCache) {
      const CacheStep& step = program.cache[i];
      for (auto& lane : mix)
        lane[step.dst] =
            merge(lane[step.dst], l1[lane[step.src] % ethash::kL1CacheWords], step.selector);
    }
    if (i < kCntMath) {
      const MathStep& step = program.math[i];
      for (auto& lane : mix)
        lane[step.dst] = merge(lane[step.dst], math(lane[step.src1], lane[step.src2], step.selector),
                               step.merge_selector);
    }
  }
  for (int i = 0; i < kDagLoads; ++i) {
    for (uint32_t l = 0; l < kLanes; ++l) {
      const uint32_t word = entry[((l ^ loop) % kLanes) * kDagLoads + i];
      mix[l][program.dag_dst[i]] = merge(mix[l][program.dag_dst[i]], word, program.dag_selector[i]);
    }
  }
}

}  // namespace

HashResult hash(const ethash::EpochContext& context, int block_number,
                const ethash::Hash256& header_hash, uint64_t nonce) {
  const Words8 initial = initial_pass(header_hash, nonce);
  const uint64_t seed = (uint64_t{initial[1]} << 32) | initial[0];
  Mix mix[kLanes];
  for (uint32_t l = 0; l < kLanes; ++l) mix[l] = fill_mix(seed, l);

  const Program program = make_program(static_cast<uint64_t>(block_number / kPeriodLength));
  const auto entries = static_cast<uint32_t>(context.full_dataset_size() / 256);
  for (uint32_t loop = 0; loop < kCntDag; ++loop) run_loop(context, program, entries, loop, mix);

  Words8 digest;
  digest.fill(kFnvOffsetBasis);
  for (uint32_t l = 0; l < kLanes; ++l) {
    uint32_t lane_digest = kFnvOffsetBasis;
    for (uint32_t word : mix[l]) lane_digest = fnv1a(lane_digest, word);
    digest[l % 8] = fnv1a(digest[l % 8], lane_digest);
  }
  return {store_words(final_pass(initial, digest)), store_words(digest)};
}

ethash::Hash256 hash_no_verify(int /*block_number*/, const ethash::Hash256& header_hash,
                               const ethash::Hash256& mix_hash, uint64_t nonce) {
  return store_words(final_pass(initial_pass(header_hash, nonce), load_words(mix_hash)));
}

}  // namespace progpow
