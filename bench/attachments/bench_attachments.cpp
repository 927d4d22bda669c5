// The attachment pipeline against libsodium's raw XChaCha20-Poly1305 of the same bytes into a
// new buffer, both timed inside each iteration so that the ratio (counter "ratio", ours over
// raw) comes from one run on one machine. Sending: the content encryption with its blob id, the
// split and the chunk ids. Receiving: the chunked fetch from memory with its per-chunk checks
// and assembly, the whole-ciphertext hash and the decryption in place. Target: a ratio of at
// most 1.3 at 8 and 64 MiB. Times are the process's CPU time (every thread of it, the chunk
// fetches' included), which other programs on the machine do not inflate. Both directions hash
// every byte of ciphertext twice (the whole and its chunks); counter "hash_floor" is raw plus two
// BLAKE3 passes over raw, the least ratio that any pipeline computing those hashes on one core can
// reach.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sodium.h>

#include <ctime>
#include <limits>
#include <map>
#include <optional>

#include "blake3/blake3.h"
#include "messenger_app/attachments/attachment_download.h"
#include "messenger_app/messaging/attachment_content.h"

namespace {

namespace messaging = messenger_app::messaging;
constexpr std::string_view kAad = "tavrin-msg:v1:attachment";

base::Bytes file_of(size_t size) {
  base::Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = uint8_t(i * 131 + (i >> 11));
  return out;
}

double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Two BLAKE3 passes over `bytes`, as the pipeline makes over its ciphertext.
void hash_twice(base::ByteView bytes) {
  for (int pass = 0; pass < 2; ++pass) benchmark::DoNotOptimize(blake3::hash(bytes));
}

// CPU seconds spent by each side over the timed iterations.
struct Timing {
  double ours = 0;
  double sodium = 0;
  double hashing = 0;
};

// One untimed round first, so that the heap has grown to the rounds' size before any is timed.
template <class Round>
void run(benchmark::State& state, size_t bytes, Round&& round) {
  Timing warm_up, timing;
  round(warm_up);
  for (auto _ : state) round(timing);
  state.counters["ratio"] = timing.ours / timing.sodium;
  state.counters["hash_floor"] = (timing.sodium + timing.hashing) / timing.sodium;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// Adds the CPU time of `step` to `total`.
template <class Step>
void timed(double& total, Step&& step) {
  const double start = cpu_seconds();
  step();
  total += cpu_seconds() - start;
}

base::Bytes raw_seal(const messaging::EncryptedAttachment& like, base::ByteView plain) {
  base::Bytes out(plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &written, plain.data(), plain.size(),
                                             reinterpret_cast<const uint8_t*>(kAad.data()),
                                             kAad.size(), nullptr, like.nonce.data(),
                                             like.key.view().data());
  return out;
}

void send_preparation(benchmark::State& state) {
  if (sodium_init() < 0) std::abort();
  const base::Bytes plain = file_of(size_t(state.range(0)) << 20);
  run(state, plain.size(), [&](Timing& timing) {
    std::optional<messaging::EncryptedAttachment> sealed;
    timed(timing.ours, [&] {
      sealed = messaging::encrypt_attachment(plain);
      benchmark::DoNotOptimize(messaging::split_ciphertext_into_chunks(sealed->ciphertext));
    });
    base::Bytes raw;
    timed(timing.sodium, [&] { raw = raw_seal(*sealed, plain); });
    timed(timing.hashing, [&] { hash_twice(raw); });
  });
}

void download_checks(benchmark::State& state) {
  if (sodium_init() < 0) std::abort();
  const base::Bytes plain = file_of(size_t(state.range(0)) << 20);
  messaging::EncryptedAttachment sealed = messaging::encrypt_attachment(plain);
  auto chunks = *messaging::split_ciphertext_into_chunks(sealed.ciphertext);
  messaging::AttachmentDescriptor descriptor{
      .blob_id = sealed.blob_id,
      .size = plain.size(),
      .hash = sealed.blob_id,
      .nonce = base::Bytes(sealed.nonce.begin(), sealed.nonce.end()),
      .key = base::Bytes(sealed.key.view().begin(), sealed.key.view().end()),
      .chunks = core_protocol::attachment::types::AttachmentChunkManifest{
          .attachment_id = sealed.blob_id, .count = uint32_t(chunks.size())}};
  std::map<std::string, size_t, std::less<>> index_of;
  for (const auto& chunk : chunks) {
    descriptor.chunks->chunks.push_back({chunk.id, chunk.index});
    index_of.emplace(chunk.id, chunk.index);
  }
  // The chunks as a relay client hands them over, copied before each round: the copy stands
  // for the network's delivery, not for the checks.
  std::vector<base::Bytes> delivered(chunks.size());
  const messaging::ChunkFetch fetch =
      [&](std::string_view id,
          std::stop_token) -> base::Result<base::Bytes, messenger_relay_client::RelayClientError> {
    return std::move(delivered[index_of.find(id)->second]);
  };
  run(state, plain.size(), [&](Timing& timing) {
    for (const auto& chunk : chunks)
      delivered[chunk.index].assign(chunk.bytes.begin(), chunk.bytes.end());
    timed(timing.ours, [&] {
      auto whole = messaging::fetch_chunked_ciphertext_with(*descriptor.chunks, fetch);
      auto opened = messaging::open_attachment_ciphertext(descriptor, std::move(*whole));
      if (!opened) state.SkipWithError("open failed");
      benchmark::DoNotOptimize(opened);
    });
    timed(timing.sodium, [&] {
      base::Bytes raw(plain.size());
      unsigned long long written = 0;
      if (crypto_aead_xchacha20poly1305_ietf_decrypt(
              raw.data(), &written, nullptr, sealed.ciphertext.data(), sealed.ciphertext.size(),
              reinterpret_cast<const uint8_t*>(kAad.data()), kAad.size(), sealed.nonce.data(),
              sealed.key.view().data()) != 0)
        state.SkipWithError("raw open failed");
      benchmark::DoNotOptimize(raw);
    });
    timed(timing.hashing, [&] { hash_twice(sealed.ciphertext); });
  });
}

BENCHMARK(send_preparation)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(download_checks)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Freed buffers stay with the process and are reused: every iteration of either side then
  // pays for its work and its copies, not for the kernel mapping fresh pages, whose cost varies
  // widely between machines (and dominates on virtual ones).
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
