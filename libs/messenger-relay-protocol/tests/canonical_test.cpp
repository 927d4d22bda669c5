// Canonical bytes of the envelope header and of the replication request, frozen from an
// independent computation with Python's struct module.
#include <gtest/gtest.h>

#include "base/encoding.h"
#include "messenger_relay_protocol/envelope.h"
#include "messenger_relay_protocol/replicate.h"

namespace messenger_relay_protocol {
namespace {

constexpr std::string_view kHeaderHex =
    "74617672696e2d72656c61793a76313a656e76656c6f70652d6865616465720003000700000005656e762d3100"
    "0000036d6278000000030102030000040000015180";
constexpr std::string_view kPeerKeyHex =
    "03a107bff3ce10be1d70dd18e74bc09967e4d6309ba50d5f1ddc8664125531b8";

Envelope example_envelope() {
  Envelope envelope;
  envelope.header = {3, 7, "env-1", "mbx", {1, 2, 3}, 1024, 86400};
  envelope.payload.sealed_blob.assign(5, 0x42);
  return envelope;
}

TEST(EnvelopeHeaderCanonical, MatchesTheFrozenBytes) {
  EXPECT_EQ(base::to_hex(example_envelope().header.canonical_bytes()), kHeaderHex);
}

TEST(EnvelopeHeaderCanonical, EmptyFieldsGiveFiftyFiveBytes) {
  EXPECT_EQ(EnvelopeHeader{}.canonical_bytes().size(), 55u);
}

TEST(ReplicateRequestCanonical, MatchesTheFrozenBytesAndLeavesTheSignatureOut) {
  ReplicateRequest request;
  request.envelope = example_envelope();
  request.expires_at_hint = 1700000000;
  request.peer_pubkey = base::from_hex(kPeerKeyHex).value();
  std::string expected = "74617672696e2d72656c61793a76313a7265706c696361746500000020" +
                         std::string(kPeerKeyHex) + "000000006553f10000000042" +
                         std::string(kHeaderHex) + "000000054242424242";
  EXPECT_EQ(base::to_hex(request.canonical_bytes()), expected);
  request.sig.assign(64, 9);
  EXPECT_EQ(base::to_hex(request.canonical_bytes()), expected);
}

}  // namespace
}  // namespace messenger_relay_protocol
