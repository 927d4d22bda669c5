// The strict wire codec against nlohmann's DOM on the same records in the same run: a 64 KiB
// sealed envelope and a poll answer of 100 envelopes, each way.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <random>

#include "dom_codec.h"
#include "json/codec.h"
#include "messenger_relay_protocol/envelope.h"
#include "messenger_relay_protocol/size_bucket.h"

namespace {

using messenger_relay_protocol::Envelope;

// The same payload size and seed give the same bytes on every run, because the sequence of
// std::mt19937 is fixed by the standard. Both codecs are therefore timed on identical records, and
// runs can be compared.
Envelope make_envelope(size_t payload, uint32_t seed) {
  std::mt19937 rng(seed);
  Envelope e;
  e.header.protocol_version = 3;
  e.header.suite_id = 1;
  e.header.envelope_id = "0123456789abcdef0123456789abcdef";
  e.header.recipient_mailbox = "mbx-0123456789abcdef0123456789abcdef";
  e.header.nonce.resize(12);
  // The cast keeps the low 8 bits of each 32-bit draw, so values spread over 0 to 255 and take one
  // to three digits where JSON writes them as numbers.
  for (auto& b : e.header.nonce) b = uint8_t(rng());
  e.header.size_bucket = messenger_relay_protocol::size_bucket(payload);
  e.header.ttl_secs = 604800;
  e.payload.sealed_blob.resize(payload);
  for (auto& b : e.payload.sealed_blob) b = uint8_t(rng());
  return e;
}

// The index is the seed, so the 100 envelopes differ in nonce and blob while their ids and
// mailboxes are equal. The blobs come to 100 * 1024 = 102,400 bytes before encoding.
std::vector<Envelope> make_poll_answer() {
  std::vector<Envelope> answer;
  for (uint32_t i = 0; i < 100; ++i) answer.push_back(make_envelope(1024, i));
  return answer;
}

// Built on the first call and then shared by the envelope benchmarks, which only read it.
const Envelope& big_envelope() {
  static const Envelope e = make_envelope(64 * 1024, 1);
  return e;
}
const std::vector<Envelope>& poll_answer() {
  static const std::vector<Envelope> a = make_poll_answer();
  return a;
}

// Throughput counts bytes of JSON text, not of payload. The text has the same length in each
// iteration, so the last length times the iteration count is the total.
void BM_Envelope64K_Encode_Strict(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = wire_json::to_json(big_envelope());
    bytes = text.size();
    // Without this the compiler could drop the encoding, as nothing else uses the text's contents.
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}

void BM_Envelope64K_Encode_Dom(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = dom_codec::to_text(big_envelope());
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}

// The text is made before the loop, so only decoding is timed.
void BM_Envelope64K_Decode_Strict(benchmark::State& state) {
  const std::string text = wire_json::to_json(big_envelope());
  for (auto _ : state) {
    auto e = wire_json::from_json<Envelope>(text);
    // A refused text turns the result into a reported error, so a decoder that gives up early
    // can't pass for a fast one.
    if (!e) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(e);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}

void BM_Envelope64K_Decode_Dom(benchmark::State& state) {
  // The strict codec writes the input here too: both decoders read the same text, and the DOM side
  // must accept the strict codec's field names and its arrays of byte values.
  const std::string text = wire_json::to_json(big_envelope());
  for (auto _ : state) {
    auto e = dom_codec::envelope_from_text(text);
    if (!e) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(e);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}

void BM_PollAnswer100_Encode_Strict(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = wire_json::to_json(poll_answer());
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}

void BM_PollAnswer100_Encode_Dom(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = dom_codec::to_text(poll_answer());
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}

void BM_PollAnswer100_Decode_Strict(benchmark::State& state) {
  const std::string text = wire_json::to_json(poll_answer());
  for (auto _ : state) {
    auto answer = wire_json::from_json<std::vector<Envelope>>(text);
    // The count is checked as well, so an answer that parses but lacks envelopes is an error.
    if (!answer || answer->size() != 100) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(answer);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}

void BM_PollAnswer100_Decode_Dom(benchmark::State& state) {
  const std::string text = wire_json::to_json(poll_answer());
  for (auto _ : state) {
    auto answer = dom_codec::envelopes_from_text(text);
    if (!answer || answer->size() != 100) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(answer);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}

// Strict and DOM are registered in pairs so that their rows stand next to each other in the
// report.
BENCHMARK(BM_Envelope64K_Encode_Strict)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Envelope64K_Encode_Dom)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Envelope64K_Decode_Strict)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Envelope64K_Decode_Dom)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PollAnswer100_Encode_Strict)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PollAnswer100_Encode_Dom)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PollAnswer100_Decode_Strict)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PollAnswer100_Decode_Dom)->Unit(benchmark::kMicrosecond);

}  // namespace

// Expands to main, which has to be outside the unnamed namespace.
BENCHMARK_MAIN();
