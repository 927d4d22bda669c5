// KawPoW costs against what they are made of, measured side by side in one run:
//  - building the light context of an epoch, against as many Keccak-512 permutations as the
//    light cache takes (four per item) done by OpenSSL's SHA3-512 over 64-byte inputs (one
//    permutation each): the target is at most 1.5 times;
//  - one full KawPoW evaluation with a warm context, against computing 256 dataset items alone
//    (the 64 entries of 256 bytes that one evaluation reads, four items at a time as the
//    evaluation computes them): at most 1.5 times.
// Each figure is the best of a few repetitions, taken in turns with its baseline. Prints absolute times, ratios and a verdict.
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "ethash/ethash.h"
#include "ethash/progpow.h"

namespace {

using Clock = std::chrono::steady_clock;

double best_seconds(int repetitions, const std::function<void()>& run) {
  double best = 1e30;
  for (int i = 0; i < repetitions; ++i) {
    const auto start = Clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

bool report(const char* what, double measured, double baseline, double limit) {
  const double ratio = measured / baseline;
  std::printf("%-44s %10.3f ms   baseline %10.3f ms   ratio %.2f (target <= %.2f) %s\n", what,
              measured * 1e3, baseline * 1e3, ratio, limit, ratio <= limit ? "ok" : "MISSED");
  return ratio <= limit;
}

}  // namespace

int main() {
  constexpr int kEpoch = 0;
  const size_t items = ethash::light_cache_size(kEpoch) / ethash::kLightItemBytes;

  // OpenSSL's SHA3-512 over 64-byte inputs, chained like the cache's first pass. The two are
  // measured in turns, so that a change in the machine's load falls on both alike.
  EVP_MD* sha3 = EVP_MD_fetch(nullptr, "SHA3-512", nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!sha3 || !ctx) return 2;
  ethash::EpochContext* context = nullptr;
  double openssl = 1e30, build = 1e30;
  for (int turn = 0; turn < 5; ++turn) {
    openssl = std::min(openssl, best_seconds(1, [&] {
      unsigned char block[64] = {};
      for (size_t i = 0; i < 4 * items; ++i) {
        unsigned int length = 0;
        EVP_DigestInit_ex2(ctx, sha3, nullptr);
        EVP_DigestUpdate(ctx, block, sizeof block);
        EVP_DigestFinal_ex(ctx, block, &length);
      }
    }));
    build = std::min(build, best_seconds(1, [&] {
      ethash_destroy_epoch_context(context);
      context = ethash_create_epoch_context(kEpoch);
    }));
  }
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(sha3);
  if (!context) return 2;

  // 64 evaluations against the 64 * 256 dataset items they read, at addresses of the same kind.
  constexpr int kHashes = 64;
  const uint32_t entries = static_cast<uint32_t>(context->full_dataset_size() / 256);
  ethash::Hash256 header{};
  uint64_t sink = 0;
  double full = 1e30, items_alone = 1e30;
  for (int turn = 0; turn < 3; ++turn) {
    full = std::min(full, best_seconds(1, [&] {
      for (int n = 0; n < kHashes; ++n) {
        header[0] = static_cast<uint8_t>(n);
        sink += progpow::hash(*context, 1000, header, static_cast<uint64_t>(n)).final_hash[0];
      }
    }) / kHashes);
    items_alone = std::min(items_alone, best_seconds(1, [&] {
      uint32_t address = 12345;
      for (int n = 0; n < kHashes * 64; ++n) {
        address = address * 1664525u + 1013904223u;
        const uint32_t base = address % entries;
        ethash::Item items[4];
        ethash::dataset_entry(*context, 4 * base, items);
        sink += items[0].words[0] + items[3].words[15];
      }
    }) / kHashes);
  }
  ethash_destroy_epoch_context(context);

  std::printf("epoch %d: light cache of %zu items (%zu Keccak-512 permutations)\n", kEpoch, items,
              4 * items);
  bool ok = report("light context build vs OpenSSL SHA3-512", build, openssl, 1.5);
  ok &= report("one full check vs its 256 dataset items", full, items_alone, 1.5);
  std::printf("(checksum %llu)\n", static_cast<unsigned long long>(sink));
  return ok ? 0 : 1;
}
