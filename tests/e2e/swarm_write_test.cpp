// Swarm writes against five real relays on loopback with self-signed TLS: a sealed envelope
// reaches every relay with five verified receipts and B opens what it polls back; a mailbox
// that demands an anti-spam token costs exactly one token from the pool that relay's issuer
// filled; with one, two and all five relays stopped the send is AcceptedByRelay, Degraded and
// Failed.
#include <gtest/gtest.h>

#include "core_crypto/random.h"
#include "messenger_app/delivery/anti_spam.h"
#include "messenger_app/delivery/swarm_clients.h"
#include "messenger_app/swarm_routing/relay_list_store.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/swarm_write/kept_sealed_send.h"
#include "messenger_app/swarm_write/testing/swarm_sides.h"
#include "messenger_relay_client/response_reading.h"
#include "messenger_tokens/client.h"
#include "relay_swarm.h"

namespace e2e {
namespace {

namespace sr = messenger_app::swarm_routing;
namespace rc = messenger_relay_client;
namespace proto = messenger_relay_protocol;
using messenger_app::messaging::ChatStatus;
using messenger_app::testing::kBobChat;
using messenger_app::testing::kBobMailbox;

int64_t now() { return std::time(nullptr); }
const base::Bytes kBobOwner = base::to_bytes(std::string_view("bob's owner token"));

class SwarmWriteE2e : public ::testing::Test, public messenger_app::testing::SwarmSides {
 protected:
  SwarmWriteE2e() : relays_(5, true) {
    sr::testing::accepted_test_chain();
    // A's relay list names the five relays; B's mailbox is registered on each.
    EXPECT_TRUE(sr::pin_root_pubkey(a.db(), keys_.root.public_key_bytes()));
    sr::testing::ListTerms terms;
    terms.epoch = 1;
    terms.expires_at = now() + 3600;
    std::string json =
        sr::testing::json_of(sr::testing::signed_list_v2(keys_, relays_.endpoints(), terms));
    auto stored = sr::store_verified_relay_list_v2_under(sr::BuildChain::of_build(), a.db(), json,
                                                         "testnet", now());
    EXPECT_TRUE(stored && *stored == relays_.size());
    swarm_ = messenger_app::messaging::swarm_clients_and_keys(a.db(), kBobMailbox,
                                                              rc::TransportConfig::direct());
    EXPECT_EQ(swarm_.clients.size(), 5u);
    EXPECT_EQ(swarm_.relay_keys.size(), 5u);
    for (const auto& client : swarm_.clients) register_mailbox(client, kBobMailbox, kBobOwner);
  }

  // The relay client of relay `i` in A's swarm.
  const rc::RelayClient& client(size_t i) {
    for (const auto& c : swarm_.clients) {
      if (c.base() == relays_.base(i)) return c;
    }
    ADD_FAILURE() << "relay " << i << " is not in the swarm";
    return swarm_.clients.front();
  }

  messenger_app::messaging::Result<ChatStatus> send(
      std::string_view id, std::string_view text,
      std::vector<messenger_app::messaging::KeptEnvelope>* kept = nullptr,
      std::optional<uint32_t> term = 86'400) {
    return messenger_app::messaging::send_over_swarm_keeping_sealed(
        term, swarm_.clients, swarm_.relay_keys, a.db(), session, a.history_key(),
        {"bob", kBobChat, kBobMailbox, id, base::as_bytes(text)}, kept);
  }

  // `count` tokens signed by relay `i`'s issuer, stored in A's pool.
  void fill_pool_from(size_t i, size_t count) {
    const rc::RelayClient& issuer = client(i);
    auto der = issuer.fetch_token_pubkey();
    ASSERT_TRUE(der.has_value()) << display(der.error());
    std::vector<messenger_app::anti_spam::TokenTriple> tokens;
    for (size_t n = 0; n < count; ++n) {
      base::Bytes nonce(32);
      core_crypto::random::generate_random_bytes(nonce);
      auto state = MUST(messenger_tokens::blind(*der, nonce));
      auto answer = MUST(
          issuer.send(rc::RelayRequest::post_bytes("/v1/tokens/issue", state.blinded_message)));
      ASSERT_EQ(answer.status(), 200);
      base::Bytes signature = MUST(rc::read_capped_body(std::move(answer), 4096));
      auto token = MUST(messenger_tokens::finalize(*der, signature, std::move(state)));
      tokens.push_back({token.nonce,
                        base::Bytes(token.randomizer->begin(), token.randomizer->end()),
                        token.sig});
    }
    ASSERT_EQ(MUST(messenger_app::anti_spam::store_tokens(a.db(), tokens, now())), count);
  }

  std::vector<proto::Envelope> poll(size_t i) {
    return MUST(client(i).poll_mailbox({std::string(kBobMailbox), kBobOwner, {}, 100}));
  }

  RelaySwarm relays_;
  sr::testing::ListKeys keys_;
  messenger_app::messaging::SwarmClients swarm_;
};

TEST_F(SwarmWriteE2e, FiveReceiptsATokenDemandAndStoppedRelays) {
  // Five verified receipts; every relay holds the one sealed envelope, which B opens.
  std::vector<messenger_app::messaging::KeptEnvelope> kept;
  ASSERT_EQ(MUST(send("m-1", "hello bob", &kept, std::nullopt)), ChatStatus::AcceptedByRelay);
  EXPECT_EQ(outbox().relay_receipts, 5u);
  EXPECT_EQ(outbox().state, core_protocol::types::DeliveryState::Quorum);
  ASSERT_EQ(kept.size(), 1u);
  for (size_t i = 0; i < relays_.size(); ++i) {
    auto held = poll(i);
    ASSERT_EQ(held.size(), 1u) << i;
    EXPECT_EQ(held[0].header.envelope_id, "m-1");
    EXPECT_EQ(held[0].payload.sealed_blob, kept[0].second) << i;
  }
  EXPECT_EQ(open_at_b(poll(2)[0].payload.sealed_blob, "m-1"), "hello bob");

  // Relay 0 now takes first contact only against a token of its own issuer.
  ASSERT_TRUE(client(0).set_require_token({std::string(kBobMailbox), kBobOwner, true}));
  fill_pool_from(0, 4);
  ASSERT_EQ(MUST(send("m-2", "paid for")), ChatStatus::AcceptedByRelay);
  EXPECT_EQ(pool_size(), 3u) << "exactly one token";
  EXPECT_EQ(poll(0).size(), 2u);
  EXPECT_EQ(outbox().relay_receipts, 10u);

  // Stopped relays: four receipts still meet the quorum, three do not, none fails the send.
  relays_.stop(4);
  EXPECT_EQ(MUST(send("m-3", "four left")), ChatStatus::AcceptedByRelay);
  relays_.stop(3);
  EXPECT_EQ(MUST(send("m-4", "three left")), ChatStatus::Degraded);
  for (size_t i : {0, 1, 2}) relays_.stop(i);
  EXPECT_EQ(MUST(send("m-5", "none left")), ChatStatus::Failed);
  EXPECT_EQ(row_status("m-3"), "AcceptedByRelay");
  EXPECT_EQ(row_status("m-4"), "Degraded");
  EXPECT_EQ(row_status("m-5"), "Failed");
  EXPECT_EQ(pool_size(), 1u) << "one token for each send that reached relay 0";
}

}  // namespace
}  // namespace e2e
