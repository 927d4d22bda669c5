// The attachment pipeline against libsodium's raw XChaCha20-Poly1305 of the same bytes, both
// timed inside each iteration so that the ratio (counter "ratio", ours over raw) comes from one
// run on one machine. Sending: the content encryption with its blob id, the split and the chunk
// ids. Receiving: the chunked fetch from memory with its per-chunk checks and assembly, the
// whole-ciphertext hash and the decryption. Target: a ratio of at most 1.3 at 8 and 64 MiB.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <chrono>
#include <map>

#include "messenger_app/attachments/attachment_download.h"
#include "messenger_app/messaging/attachment_content.h"

namespace {

namespace messaging = messenger_app::messaging;
using Clock = std::chrono::steady_clock;
constexpr std::string_view kAad = "tavrin-msg:v1:attachment";

base::Bytes file_of(size_t size) {
  base::Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = uint8_t(i * 131 + (i >> 11));
  return out;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void raw_seal(const messaging::EncryptedAttachment& like, base::ByteView plain, base::Bytes& out) {
  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &written, plain.data(), plain.size(),
                                             reinterpret_cast<const uint8_t*>(kAad.data()),
                                             kAad.size(), nullptr, like.nonce.data(),
                                             like.key.view().data());
}

void send_preparation(benchmark::State& state) {
  if (sodium_init() < 0) std::abort();
  const base::Bytes plain = file_of(size_t(state.range(0)) << 20);
  base::Bytes raw(plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  double ours = 0, sodium = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    messaging::EncryptedAttachment sealed = messaging::encrypt_attachment(plain);
    auto chunks = messaging::split_ciphertext_into_chunks(sealed.ciphertext);
    benchmark::DoNotOptimize(chunks);
    ours += seconds_since(start);
    start = Clock::now();
    raw_seal(sealed, plain, raw);
    benchmark::DoNotOptimize(raw);
    sodium += seconds_since(start);
  }
  state.counters["ratio"] = ours / sodium;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain.size()));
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
  std::map<std::string, base::ByteView, std::less<>> served;
  for (const auto& chunk : chunks) {
    descriptor.chunks->chunks.push_back({chunk.id, chunk.index});
    served.emplace(chunk.id, chunk.bytes);
  }
  const messaging::ChunkFetch fetch =
      [&](std::string_view id,
          std::stop_token) -> base::Result<base::Bytes, messenger_relay_client::RelayClientError> {
    base::ByteView bytes = served.find(id)->second;
    return base::Bytes(bytes.begin(), bytes.end());
  };
  base::Bytes raw(plain.size());
  double ours = 0, sodium = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    auto whole = messaging::fetch_chunked_ciphertext_with(*descriptor.chunks, fetch);
    auto opened = messaging::open_attachment_ciphertext(descriptor, *whole);
    if (!opened) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(opened);
    ours += seconds_since(start);
    start = Clock::now();
    unsigned long long written = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            raw.data(), &written, nullptr, sealed.ciphertext.data(), sealed.ciphertext.size(),
            reinterpret_cast<const uint8_t*>(kAad.data()), kAad.size(), sealed.nonce.data(),
            sealed.key.view().data()) != 0)
      state.SkipWithError("raw open failed");
    benchmark::DoNotOptimize(raw);
    sodium += seconds_since(start);
  }
  state.counters["ratio"] = ours / sodium;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain.size()));
}

BENCHMARK(send_preparation)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(download_checks)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
