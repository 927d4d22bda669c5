// Seal and open of a 4 KiB message through core_crypto::aead and through libsodium directly,
// so that the cost of the wrapper (checks, output allocation) shows in one run.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include "core_crypto/aead.h"
#include "core_crypto/random.h"

namespace {

// Plaintext bytes per message. A sealed message is 16 bytes longer for the Poly1305 tag, 4112 in
// all.
constexpr size_t kMessageSize = 4096;

// Each benchmark builds its own set before its timed loop, so drawing the random key and nonce is
// not measured.
struct Inputs {
  std::array<uint8_t, 32> key_bytes;
  std::array<uint8_t, 24> nonce = core_crypto::random::generate_nonce();
  std::vector<uint8_t> aad = std::vector<uint8_t>(32, 0xad);
  std::vector<uint8_t> message = std::vector<uint8_t>(kMessageSize, 0x5a);
  Inputs() {
    // Returns 1 when the library is already initialised, as for each later Inputs, so only a
    // negative result aborts.
    if (sodium_init() < 0) std::abort();
    core_crypto::random::generate_random_bytes(key_bytes);
  }
};

void core_seal(benchmark::State& state) {
  Inputs in;
  core_crypto::aead::AeadKey key(in.key_bytes);
  // Key, nonce, associated data and message stay the same on every pass, so each one does
  // identical work.
  for (auto _ : state) {
    auto sealed = core_crypto::aead::encrypt(key, in.nonce, in.aad, in.message);
    benchmark::DoNotOptimize(sealed);
  }
  // Counts plaintext without the tag, as the other three do, so the rates compare directly: 1000
  // passes give 4,096,000 bytes.
  state.SetBytesProcessed(state.iterations() * kMessageSize);
}

void core_open(benchmark::State& state) {
  Inputs in;
  core_crypto::aead::AeadKey key(in.key_bytes);
  // Sealed once outside the loop, so that only opening is timed.
  auto sealed = MUST(core_crypto::aead::encrypt(key, in.nonce, in.aad, in.message));
  for (auto _ : state) {
    auto opened = core_crypto::aead::decrypt(key, in.nonce, in.aad, sealed);
    if (!opened.has_value()) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(opened);
  }
  state.SetBytesProcessed(state.iterations() * kMessageSize);
}

void sodium_seal(benchmark::State& state) {
  Inputs in;
  for (auto _ : state) {
    // Allocated and zero-filled on every pass, so the raw figure includes the cost of an output
    // buffer too.
    std::vector<uint8_t> out(kMessageSize + crypto_aead_xchacha20poly1305_ietf_ABYTES);
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &written, in.message.data(),
                                               in.message.size(), in.aad.data(), in.aad.size(),
                                               nullptr, in.nonce.data(), in.key_bytes.data());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * kMessageSize);
}

void sodium_open(benchmark::State& state) {
  Inputs in;
  std::vector<uint8_t> sealed(kMessageSize + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), &written, in.message.data(),
                                             in.message.size(), in.aad.data(), in.aad.size(),
                                             nullptr, in.nonce.data(), in.key_bytes.data());
  for (auto _ : state) {
    std::vector<uint8_t> out(kMessageSize);
    // Returns 0 only if the tag verifies; the 4112 sealed bytes then give 4096 of plaintext, which
    // fill `out` exactly.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &written, nullptr, sealed.data(),
                                                   sealed.size(), in.aad.data(), in.aad.size(),
                                                   in.nonce.data(), in.key_bytes.data()) != 0) {
      state.SkipWithError("open failed");
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * kMessageSize);
}

// Registration order is the default run order, which puts each wrapper result next to its
// libsodium counterpart.
BENCHMARK(core_seal);
BENCHMARK(sodium_seal);
BENCHMARK(core_open);
BENCHMARK(sodium_open);

}  // namespace

BENCHMARK_MAIN();
