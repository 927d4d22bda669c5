// The envelope that a relay stores in a mailbox and hands out on poll; also stored as JSON text
// by the relay and inside the desktop's staged inbound records. Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace messenger_relay_protocol {

// Routing and bookkeeping data that the relay reads.
struct EnvelopeHeader {
  static constexpr std::string_view kJsonName = "EnvelopeHeader";
  uint16_t protocol_version = 0;
  uint16_t suite_id = 0;
  std::string envelope_id;
  std::string recipient_mailbox;
  base::Bytes nonce;
  uint32_t size_bucket = 0;
  uint32_t ttl_secs = 0;

  template <class V>
  void fields(V& v) {
    v("protocol_version", protocol_version);
    v("suite_id", suite_id);
    v("envelope_id", envelope_id);
    v("recipient_mailbox", recipient_mailbox);
    v("nonce", nonce);
    v("size_bucket", size_bucket);
    v("ttl_secs", ttl_secs);
  }
  // "tavrin-relay:v1:envelope-header", the integers big-endian and each variable field behind
  // its u32 length; the payload is not covered.
  base::Bytes canonical_bytes() const;
  bool operator==(const EnvelopeHeader&) const = default;
};

// The sealed content, opaque to the relay.
struct EnvelopePayload {
  static constexpr std::string_view kJsonName = "EnvelopePayload";
  base::Bytes sealed_blob;

  template <class V>
  void fields(V& v) {
    v("sealed_blob", sealed_blob);
  }
  bool operator==(const EnvelopePayload&) const = default;
};

struct Envelope {
  static constexpr std::string_view kJsonName = "Envelope";
  EnvelopeHeader header;
  EnvelopePayload payload;

  template <class V>
  void fields(V& v) {
    v("header", header);
    v("payload", payload);
  }
  bool operator==(const Envelope&) const = default;
};

}  // namespace messenger_relay_protocol
