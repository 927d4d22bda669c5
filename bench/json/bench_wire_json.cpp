// The strict wire codec against nlohmann's DOM on the same records in the same run: a 64 KiB
// sealed envelope and a poll answer of 100 envelopes, each way.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>

#include "json/codec.h"
#include "messenger_relay_protocol/envelope.h"
#include "messenger_relay_protocol/size_bucket.h"

namespace {

using messenger_relay_protocol::Envelope;
using Dom = nlohmann::ordered_json;

Envelope make_envelope(size_t payload, uint32_t seed) {
  std::mt19937 rng(seed);
  Envelope e;
  e.header.protocol_version = 3;
  e.header.suite_id = 1;
  e.header.envelope_id = "0123456789abcdef0123456789abcdef";
  e.header.recipient_mailbox = "mbx-0123456789abcdef0123456789abcdef";
  e.header.nonce.resize(12);
  for (auto& b : e.header.nonce) b = uint8_t(rng());
  e.header.size_bucket = messenger_relay_protocol::size_bucket(payload);
  e.header.ttl_secs = 604800;
  e.payload.sealed_blob.resize(payload);
  for (auto& b : e.payload.sealed_blob) b = uint8_t(rng());
  return e;
}

std::vector<Envelope> make_poll_answer() {
  std::vector<Envelope> answer;
  for (uint32_t i = 0; i < 100; ++i) answer.push_back(make_envelope(1024, i));
  return answer;
}

// The DOM side: record to DOM to text, and text to DOM to record with the same checks.
Dom to_dom(const Envelope& e) {
  Dom header;
  header["protocol_version"] = e.header.protocol_version;
  header["suite_id"] = e.header.suite_id;
  header["envelope_id"] = e.header.envelope_id;
  header["recipient_mailbox"] = e.header.recipient_mailbox;
  header["nonce"] = e.header.nonce;
  header["size_bucket"] = e.header.size_bucket;
  header["ttl_secs"] = e.header.ttl_secs;
  Dom out;
  out["header"] = std::move(header);
  out["payload"] = Dom{{"sealed_blob", e.payload.sealed_blob}};
  return out;
}

template <class T>
bool unsigned_to(const Dom& dom, const char* key, T& out) {
  auto it = dom.find(key);
  if (it == dom.end() || !it->is_number_unsigned()) return false;
  auto value = it->get<uint64_t>();
  if (value > std::numeric_limits<T>::max()) return false;
  out = T(value);
  return true;
}

bool bytes_to(const Dom& dom, const char* key, base::Bytes& out) {
  auto it = dom.find(key);
  if (it == dom.end() || !it->is_array()) return false;
  out.clear();
  out.reserve(it->size());
  for (const auto& element : *it) {
    if (!element.is_number_unsigned() || element.get<uint64_t>() > 255) return false;
    out.push_back(uint8_t(element.get<uint64_t>()));
  }
  return true;
}

bool string_to(const Dom& dom, const char* key, std::string& out) {
  auto it = dom.find(key);
  if (it == dom.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

std::optional<Envelope> from_dom(const Dom& dom) {
  Envelope e;
  auto header = dom.find("header");
  auto payload = dom.find("payload");
  if (header == dom.end() || payload == dom.end()) return std::nullopt;
  auto& h = e.header;
  if (!unsigned_to(*header, "protocol_version", h.protocol_version) ||
      !unsigned_to(*header, "suite_id", h.suite_id) ||
      !string_to(*header, "envelope_id", h.envelope_id) ||
      !string_to(*header, "recipient_mailbox", h.recipient_mailbox) ||
      !bytes_to(*header, "nonce", h.nonce) || !unsigned_to(*header, "size_bucket", h.size_bucket) ||
      !unsigned_to(*header, "ttl_secs", h.ttl_secs) ||
      !bytes_to(*payload, "sealed_blob", e.payload.sealed_blob)) {
    return std::nullopt;
  }
  return e;
}

std::optional<Dom> parse_dom(const std::string& text) {
  try {
    return Dom::parse(text);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

const Envelope& big_envelope() {
  static const Envelope e = make_envelope(64 * 1024, 1);
  return e;
}
const std::vector<Envelope>& poll_answer() {
  static const std::vector<Envelope> a = make_poll_answer();
  return a;
}

void BM_Envelope64K_Encode_Strict(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = wire_json::to_json(big_envelope());
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}

void BM_Envelope64K_Encode_Dom(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = to_dom(big_envelope()).dump();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}

void BM_Envelope64K_Decode_Strict(benchmark::State& state) {
  const std::string text = wire_json::to_json(big_envelope());
  for (auto _ : state) {
    auto e = wire_json::from_json<Envelope>(text);
    if (!e) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(e);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}

void BM_Envelope64K_Decode_Dom(benchmark::State& state) {
  const std::string text = wire_json::to_json(big_envelope());
  for (auto _ : state) {
    auto dom = parse_dom(text);
    auto e = dom ? from_dom(*dom) : std::nullopt;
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
    Dom array = Dom::array();
    for (const auto& e : poll_answer()) array.push_back(to_dom(e));
    auto text = array.dump();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}

void BM_PollAnswer100_Decode_Strict(benchmark::State& state) {
  const std::string text = wire_json::to_json(poll_answer());
  for (auto _ : state) {
    auto answer = wire_json::from_json<std::vector<Envelope>>(text);
    if (!answer || answer->size() != 100) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(answer);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}

void BM_PollAnswer100_Decode_Dom(benchmark::State& state) {
  const std::string text = wire_json::to_json(poll_answer());
  for (auto _ : state) {
    auto dom = parse_dom(text);
    std::vector<Envelope> answer;
    bool ok = dom && dom->is_array();
    if (ok) {
      for (const auto& element : *dom) {
        auto e = from_dom(element);
        if (!e) {
          ok = false;
          break;
        }
        answer.push_back(std::move(*e));
      }
    }
    if (!ok || answer.size() != 100) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(answer);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}

BENCHMARK(BM_Envelope64K_Encode_Strict)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Envelope64K_Encode_Dom)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Envelope64K_Decode_Strict)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Envelope64K_Decode_Dom)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PollAnswer100_Encode_Strict)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PollAnswer100_Encode_Dom)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PollAnswer100_Decode_Strict)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PollAnswer100_Decode_Dom)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
