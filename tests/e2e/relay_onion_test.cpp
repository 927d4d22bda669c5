// Three real relays on loopback: an onion enqueue through all three lands in the last relay's
// mailbox, and an onion poll along the same route returns the envelope under three reply
// layers that the client opens.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core_crypto/device_pairing.h"
#include "json/codec.h"
#include "messenger_registration/onion.h"
#include "messenger_relay_client/relay_client.h"
#include "relay_process.h"

namespace {

using messenger_relay_client::RelayClient;
namespace onion = messenger_registration::onion;
namespace proto = messenger_relay_protocol;

constexpr std::string_view kMailbox = "onion-mbx";
const base::Bytes kOwner = {'o', 'w', 'n', 'e', 'r'};

// One running relay with the onion key it reported about itself. The key stays all zeros until
// SetUp fills it in, so a route built earlier would wrap to a key no relay reported.
struct Relay {
  e2e::PlainRelay relay;
  std::array<uint8_t, 32> onion_key{};

  const std::string& base() const { return relay.base; }
  RelayClient client() const { return RelayClient::with_transport(relay.base, {}).value(); }
};

// The index in relays_ is the place on the route: 0 takes packets from the client, 1 passes them
// on, 2 opens the innermost request. Each test gets its own three processes, so no mailbox carries
// over.
class RelayOnion : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& relay : relays_) {
      auto started = e2e::start_plain_relay({{"TAVRIN_RELAY_FORWARD_ALLOW_LOOPBACK", "1"}});
      ASSERT_TRUE(started);
      // The move hands the child process to the fixture, which stops it when the test ends.
      relay.relay = std::move(*started);
      auto info = relay.client().relay_info();
      ASSERT_TRUE(info.has_value());
      ASSERT_TRUE(info->onion_pubkey.has_value());
      auto key = core_crypto::device_pairing::unhex32(*info->onion_pubkey);
      ASSERT_TRUE(key.has_value());
      relay.onion_key = *key;
    }
  }

  std::vector<onion::OnionHop> route() const {
    std::vector<onion::OnionHop> hops;
    for (const auto& relay : relays_) hops.push_back({relay.base(), relay.onion_key});
    return hops;
  }

  // The request names the mailbox and owner for the last hop. The caller must keep the returned
  // reply_keys, because open_reply needs them for this packet's answer.
  onion::WrappedWithReply poll_route(std::string_view mailbox) const {
    proto::OnionTerminalRequest poll{proto::OnionPollRequest{std::string(mailbox), kOwner, {}, 10}};
    return *onion::wrap_with_reply(route(), base::as_bytes(wire_json::to_json(poll)));
  }

  std::array<Relay, 3> relays_;
};

// The id and the 200 bytes of 0x42 are what the test compares after delivery.
proto::EnqueueRequest enqueue_request(std::string id) {
  proto::EnqueueRequest request;
  auto& header = request.envelope.header;
  header.protocol_version = 3;
  header.envelope_id = std::move(id);
  header.recipient_mailbox = std::string(kMailbox);
  header.nonce.assign(24, 0x11);
  header.size_bucket = 1024;
  header.ttl_secs = 3600;
  request.envelope.payload.sealed_blob.assign(200, 0x42);
  request.sender_blind_token.assign(16, 0x07);
  return request;
}

TEST_F(RelayOnion, ThreeHopEnqueueLandsAtTheLastRelayAndThePollComesBackSealed) {
  // The mailbox lives on the last relay only.
  ASSERT_TRUE(e2e::register_mailbox(relays_[2].client(), kMailbox, kOwner));

  auto enqueue = onion::wrap(route(), base::as_bytes(wire_json::to_json(enqueue_request("env-o"))));
  ASSERT_TRUE(enqueue.has_value());
  EXPECT_EQ(enqueue->first_base, relays_[0].base());
  // The 3 is the hop budget: the relays receive it as 3, 2 and 1, so the last one still has a hop
  // left.
  auto forwarded = relays_[0].client().forward_onion({enqueue->packet, 3});
  ASSERT_TRUE(forwarded.has_value()) << messenger_relay_client::display(forwarded.error());

  // This poll goes straight to the last relay, so it checks delivery apart from the reply path.
  // The envelope must survive it, since the onion poll below expects to find it again.
  auto held = relays_[2].client().poll_mailbox({std::string(kMailbox), kOwner, {}, 10});
  ASSERT_TRUE(held.has_value());
  ASSERT_EQ(held->size(), 1u);
  EXPECT_EQ((*held)[0].header.envelope_id, "env-o");
  EXPECT_EQ((*held)[0].payload.sealed_blob, base::Bytes(200, 0x42));

  auto wrapped = poll_route(kMailbox);
  auto sealed = relays_[0].client().onion_poll({wrapped.packet, 3});
  ASSERT_TRUE(sealed.has_value()) << messenger_relay_client::display(sealed.error());
  auto opened = onion::open_reply(wrapped.reply_keys, *sealed);
  ASSERT_TRUE(opened.has_value());
  auto envelopes = wire_json::from_json<std::vector<proto::Envelope>>(*opened);
  ASSERT_TRUE(envelopes.has_value());
  ASSERT_EQ(envelopes->size(), 1u);
  EXPECT_EQ((*envelopes)[0].header.envelope_id, "env-o");
  // Without keys the sealed reply must be an error, not passed through as if it were plain.
  EXPECT_FALSE(onion::open_reply({}, *sealed).has_value());
}

TEST_F(RelayOnion, AnEmptyPollGrowsOneBucketPerHopAndRefusalsBecomeBadGateway) {
  ASSERT_TRUE(e2e::register_mailbox(relays_[2].client(), kMailbox, kOwner));
  auto empty = poll_route(kMailbox);
  // Each layer adds 40 bytes to a padded bucket: 24 + 256 + 16 = 296 no longer fits 256, so the
  // next bucket is 1024, and 1,064 in turn needs 4096.
  auto sealed = relays_[0].client().onion_poll({empty.packet, 3});
  ASSERT_TRUE(sealed.has_value()) << messenger_relay_client::display(sealed.error());
  // "[]" sealed at the last relay is 296 bytes, 1,064 after the middle one, 4,136 after the first.
  EXPECT_EQ(sealed->size(), 24u + 4096u + 16u);
  // Equality with the bare two bytes also shows that opening strips the padding of all three
  // layers.
  EXPECT_EQ(onion::open_reply(empty.reply_keys, *sealed), base::Bytes({'[', ']'}));

  // The last relay refuses the unknown mailbox; the first relay reports it as a bad gateway.
  auto unknown = poll_route("nobody");
  auto refused = relays_[0].client().onion_poll({unknown.packet, 3});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), messenger_relay_client::RelayClientError::server(502));
  // Two hops of budget for a three-hop route: the last relay receives ttl 0.
  auto spent = relays_[0].client().onion_poll({empty.packet, 2});
  // The packet is the one that succeeded above with 3, so the budget alone makes the difference:
  // the relays see 2, 1, 0.
  ASSERT_FALSE(spent.has_value());
  EXPECT_EQ(spent.error(), messenger_relay_client::RelayClientError::server(502));
}

}  // namespace
