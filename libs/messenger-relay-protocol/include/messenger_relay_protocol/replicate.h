// The relay-to-relay replication request and its reply; the sending relay signs the request.
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/bytes.h"
#include "messenger_relay_protocol/envelope.h"

namespace messenger_relay_protocol {

struct ReplicateRequest {
  static constexpr std::string_view kJsonName = "ReplicateRequest";
  Envelope envelope;
  int64_t expires_at_hint = 0;
  base::Bytes peer_pubkey;  // the sending relay's identity key, 32 bytes when valid
  base::Bytes sig;          // 64 bytes when valid

  template <class V>
  void fields(V& v) {
    v("envelope", envelope);
    v("expires_at_hint", expires_at_hint);
    v("peer_pubkey", peer_pubkey);
    v("sig", sig);
  }
  // The bytes the sending relay signs: "tavrin-relay:v1:replicate", peer_pubkey, the hint,
  // the header's canonical bytes and the sealed blob; `sig` is not covered.
  base::Bytes canonical_bytes() const;
  bool operator==(const ReplicateRequest&) const = default;
};

struct ReplicateResponse {
  static constexpr std::string_view kJsonName = "ReplicateResponse";
  bool stored = false;
  bool duplicate = false;

  template <class V>
  void fields(V& v) {
    v("stored", stored);
    v("duplicate", duplicate);
  }
  bool operator==(const ReplicateResponse&) const = default;
};

}  // namespace messenger_relay_protocol
