// BLAKE3 throughput on one thread: one-shot hashing of 64 KiB and 1 MiB (the figures that the
// 500 MB/s target is about) and a few more sizes, on the default backend and on each backend.
#include <benchmark/benchmark.h>

#include <string>

#include "base/bytes.h"
#include "blake3/backend.h"
#include "blake3/blake3.h"

namespace {

base::Bytes input(size_t length) {
  base::Bytes out(length);
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(i % 251);
  return out;
}

void run(benchmark::State& state, size_t length) {
  base::Bytes data = input(length);
  for (auto _ : state) {
    auto digest = blake3::hash(data);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(length));
  state.SetLabel(std::string(blake3::name(blake3::active_backend())));
}

// The default (fastest supported) backend.
void BM_Hash(benchmark::State& state) { run(state, static_cast<size_t>(state.range(0))); }
BENCHMARK(BM_Hash)->Arg(64)->Arg(1024)->Arg(64 << 10)->Arg(1 << 20);

void BM_KeyedHash(benchmark::State& state) {
  base::Bytes data = input(static_cast<size_t>(state.range(0)));
  std::array<uint8_t, blake3::kKeyLen> key{};
  for (auto _ : state) {
    auto mac = blake3::keyed_hash(key, data);
    benchmark::DoNotOptimize(mac);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_KeyedHash)->Arg(64 << 10)->Arg(1 << 20);

// Incremental hashing of 1 MiB fed in pieces of the given size.
void BM_HasherPieces(benchmark::State& state) {
  base::Bytes data = input(1 << 20);
  const size_t piece = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    blake3::Hasher h;
    for (size_t at = 0; at < data.size(); at += piece)
      h.update(base::ByteView(data).subspan(at, std::min(piece, data.size() - at)));
    auto digest = h.finalize();
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_HasherPieces)->Arg(4096)->Arg(65536);

// Each backend that the processor supports, on 64 KiB and 1 MiB.
void BM_Backend(benchmark::State& state) {
  auto backends = blake3::supported_backends();
  auto index = static_cast<size_t>(state.range(0));
  if (index >= backends.size()) {
    state.SkipWithError("backend not supported on this processor");
    return;
  }
  const auto saved = blake3::active_backend();
  blake3::use_backend(backends[index]);
  run(state, static_cast<size_t>(state.range(1)));
  blake3::use_backend(saved);
}
BENCHMARK(BM_Backend)
    ->ArgsProduct({{0, 1, 2, 3}, {64 << 10, 1 << 20}})
    ->ArgNames({"backend", "bytes"});

}  // namespace

BENCHMARK_MAIN();
