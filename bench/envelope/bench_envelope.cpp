// Envelope wrap and unwrap and pairing seal and open at 2 KiB, 64 KiB and 1 MiB, next to raw
// libsodium XChaCha20-Poly1305 over the payload and over the padded frame that the wrap
// encrypts, and the raw X25519 operations of a wrap, so that the cost of each layer shows in
// one run. Throughput counts payload bytes.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include "core_crypto/device_pairing.h"
#include "core_crypto/random.h"
#include "messenger_crypto/envelope_wrap.h"
#include "messenger_crypto/padding.h"

namespace {

namespace wrap = messenger_crypto::envelope_wrap;
namespace pairing = core_crypto::device_pairing;

constexpr size_t kAbytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
const base::Bytes kAad(28, 0xad);

struct Raw {
  std::array<uint8_t, 32> key;
  std::array<uint8_t, 24> nonce = core_crypto::random::generate_nonce();
  base::Bytes message;
  explicit Raw(size_t size) : message(size, 0x5a) {
    if (sodium_init() < 0) std::abort();
    core_crypto::random::generate_random_bytes(key);
  }
  base::Bytes seal() const {
    base::Bytes out(message.size() + kAbytes);
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &written, message.data(), message.size(),
                                               kAad.data(), kAad.size(), nullptr, nonce.data(),
                                               key.data());
    return out;
  }
  bool open(const base::Bytes& sealed) const {
    base::Bytes out(sealed.size() - kAbytes);
    unsigned long long written = 0;
    return crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &written, nullptr, sealed.data(),
                                                      sealed.size(), kAad.data(), kAad.size(),
                                                      nonce.data(), key.data()) == 0;
  }
};

size_t frame_of(size_t payload) {
  return size_t(MUST(messenger_crypto::padding::frame_size(payload)));
}

void finish(benchmark::State& state) {
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void raw_seal(benchmark::State& state) {
  Raw raw(size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(raw.seal());
  finish(state);
}

void raw_open(benchmark::State& state) {
  Raw raw(size_t(state.range(0)));
  auto sealed = raw.seal();
  for (auto _ : state) {
    if (!raw.open(sealed)) state.SkipWithError("open failed");
  }
  finish(state);
}

// The raw AEAD over as many bytes as the wrap's padded frame of this payload.
void raw_seal_frame(benchmark::State& state) {
  Raw raw(frame_of(size_t(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(raw.seal());
  finish(state);
}

void raw_open_frame(benchmark::State& state) {
  Raw raw(frame_of(size_t(state.range(0))));
  auto sealed = raw.seal();
  for (auto _ : state) {
    if (!raw.open(sealed)) state.SkipWithError("open failed");
  }
  finish(state);
}

void envelope_wrap(benchmark::State& state) {
  auto own = wrap::WrapSecret::generate();
  auto recipient = own.public_key();
  base::Bytes payload(size_t(state.range(0)), 0x5a);
  for (auto _ : state) benchmark::DoNotOptimize(wrap::wrap(recipient, payload));
  finish(state);
}

void envelope_unwrap(benchmark::State& state) {
  auto own = wrap::WrapSecret::generate();
  auto blob = MUST(wrap::wrap(own.public_key(), base::Bytes(size_t(state.range(0)), 0x5a)));
  for (auto _ : state) {
    auto payload = wrap::unwrap(own, blob);
    if (!payload.has_value()) state.SkipWithError("unwrap failed");
    benchmark::DoNotOptimize(payload);
  }
  finish(state);
}

void pairing_seal(benchmark::State& state) {
  Raw raw(size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(pairing::seal(raw.key, raw.message));
  finish(state);
}

void pairing_open(benchmark::State& state) {
  Raw raw(size_t(state.range(0)));
  auto sealed = pairing::seal(raw.key, raw.message);
  for (auto _ : state) {
    auto payload = pairing::open(raw.key, sealed);
    if (!payload) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(payload);
  }
  finish(state);
}

// The two key agreements of a wrap (one of them in an unwrap), raw libsodium after
// sodium_init, which picks the same implementation the library runs on.
void x25519_base(benchmark::State& state) {
  if (sodium_init() < 0) std::abort();
  std::array<uint8_t, 32> secret, out;
  core_crypto::random::generate_random_bytes(secret);
  for (auto _ : state) {
    crypto_scalarmult_base(out.data(), secret.data());
    benchmark::DoNotOptimize(out);
  }
}

void x25519_shared(benchmark::State& state) {
  if (sodium_init() < 0) std::abort();
  std::array<uint8_t, 32> secret, peer, out;
  core_crypto::random::generate_random_bytes(secret);
  crypto_scalarmult_base(peer.data(), secret.data());
  for (auto _ : state) {
    if (crypto_scalarmult(out.data(), secret.data(), peer.data()) != 0)
      state.SkipWithError("x25519");
    benchmark::DoNotOptimize(out);
  }
}

BENCHMARK(x25519_base);
BENCHMARK(x25519_shared);

#define SIZES ->Arg(2 << 10)->Arg(64 << 10)->Arg(1 << 20)
BENCHMARK(raw_seal) SIZES;
BENCHMARK(raw_seal_frame) SIZES;
BENCHMARK(envelope_wrap) SIZES;
BENCHMARK(pairing_seal) SIZES;
BENCHMARK(raw_open) SIZES;
BENCHMARK(raw_open_frame) SIZES;
BENCHMARK(envelope_unwrap) SIZES;
BENCHMARK(pairing_open) SIZES;

}  // namespace

BENCHMARK_MAIN();
