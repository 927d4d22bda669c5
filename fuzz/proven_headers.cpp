// Fuzz target: the profile blob "proven_headers_v1" in its three record forms. Any bytes restore
// to a memory (possibly empty) without a fault; what a restored memory saves must restore to a
// memory that saves the same bytes; a floor record that reads writes back to itself.
#include <array>
#include <cstdint>
#include <cstdlib>

#include "base/bytes.h"
#include "messenger_gateway_client/proven_headers.h"

namespace ph = messenger_gateway_client::proven_headers;

namespace {
constexpr std::array<uint8_t, 32> kAnchor = [] {
  std::array<uint8_t, 32> a{};
  a.fill(0x42);  // the anchor of the seeds
  return a;
}();
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const base::ByteView bytes(data, size);
  const auto memory = ph::ProvenHeaders::with_pow_threads(kAnchor, 1);
  memory->retain_saved(bytes);
  if (const auto snapshot = memory->saved_snapshot()) {
    const auto again = ph::ProvenHeaders::restore(kAnchor, *snapshot);
    if (again->saved_snapshot() != snapshot) std::abort();
  }
  if (const auto floor = ph::Floor::from_saved(kAnchor, bytes)) {
    if (floor->to_saved(kAnchor) != base::Bytes(bytes.begin(), bytes.end())) std::abort();
  }
  return 0;
}
