// The roster peers' signed descriptors a relay accepted, as the relay store keeps them: one row
// per relay key (the "peer_descriptors" table) holding the descriptor's JSON text as it was
// accepted, beside the two fields the harvest and the published list read without parsing it.
// Rows stand in the order they were last written. Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"

namespace messenger_relay_store {

struct PeerDescriptorRow {
  base::Bytes relay_key;  // the relay's identity key
  uint64_t seq = 0;
  uint32_t valid_until_height = 0;
  std::string json;  // the signed descriptor
  bool operator==(const PeerDescriptorRow&) const = default;
};

// One harvest step's writes, in their order: relay_meta values first (the sequence floors),
// then the dropped rows, then the written rows, each moved to the end of the order. Applied in
// one transaction, or, where the writer may be held only so long, in several that keep the
// order (so that a floor is never written after the row it guards).
struct PeerDescriptorWrites {
  std::vector<std::pair<std::string, base::Bytes>> meta;
  std::vector<base::Bytes> dropped;
  std::vector<PeerDescriptorRow> rows;

  bool empty() const { return meta.empty() && dropped.empty() && rows.empty(); }
  size_t size() const { return meta.size() + dropped.size() + rows.size(); }
};

}  // namespace messenger_relay_store
