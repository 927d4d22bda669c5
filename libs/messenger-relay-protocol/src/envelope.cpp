#include "messenger_relay_protocol/envelope.h"

#include "base/canonical.h"
#include "messenger_relay_protocol/replicate.h"

namespace messenger_relay_protocol {

namespace {
constexpr std::string_view kHeaderLabel = "tavrin-relay:v1:envelope-header";
constexpr std::string_view kReplicateLabel = "tavrin-relay:v1:replicate";
}  // namespace

base::Bytes EnvelopeHeader::canonical_bytes() const {
  base::CanonicalWriter w;
  w.raw(kHeaderLabel)
      .u16(protocol_version)
      .u16(suite_id)
      .text(envelope_id)
      .text(recipient_mailbox)
      .bytes(nonce)
      .u32(size_bucket)
      .u32(ttl_secs);
  return w.take();
}

base::Bytes ReplicateRequest::canonical_bytes() const {
  base::CanonicalWriter w;
  w.raw(kReplicateLabel)
      .bytes(peer_pubkey)
      .u64(uint64_t(expires_at_hint))
      .bytes(envelope.header.canonical_bytes())
      .bytes(envelope.payload.sealed_blob);
  return w.take();
}

}  // namespace messenger_relay_protocol
