// Key publication against real relay processes on loopback: the account bundle's first 100
// one-time prekeys shared out over three relays (directly and along onion routes through the
// same relays), the share of a relay answering 503 taken by an accepting one and that of one
// cut off left after the hedge, a peer fetching each relay's bundle and opening a session that
// the stored account accepts; ghost mode with no swarm, refusals explained and coded, a request
// channel refused everywhere that still keeps its keys, and the request channel's due mark.
#include "messenger_app/publication/key_publication.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

#include "http/testing/loopback_server.h"
#include "messenger_app/messaging/bundle_replacement.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/messaging/publication_rule.h"
#include "messenger_app/multidevice/account_mailbox.h"
#include "messenger_app/publication/prekey_delivery.h"
#include "messenger_app/publication/publish_failure.h"
#include "messenger_app/registration/prekey_notes.h"
#include "messenger_app/swarm_routing/swarm_resolution.h"
#include "messenger_app/swarm_routing/swarm_sources.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/outbound_fixture.h"
#include "messenger_crypto/prekey_bundle.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/device_keys.h"
#include "messenger_store/kv.h"
#include "relay_process.h"
#include "silent_relay.h"

namespace e2e {
namespace {

namespace messaging = messenger_app::messaging;
namespace registration = messenger_app::registration;
namespace routing = messenger_app::swarm_routing;
namespace proto = messenger_relay_protocol;
namespace rc = messenger_relay_client;
using messenger_app::testing::SenderProfile;
using RelayKind = rc::RelayClientError::Kind;

constexpr std::string_view kMailbox = "mb-publisher00000";

rc::TransportConfig ghost() {
  rc::TransportConfig transport;
  transport.require_tls_hops = true;
  return transport;
}

rc::RelayClient client_of(const std::string& base) {
  return rc::RelayClient::with_transport(base, {}).value();
}

http::testing::LoopbackServer fake_relay(int status) {
  return http::testing::LoopbackServer(
      http::testing::respond_with(http::testing::http_response(status, "{}")));
}

void store_swarm(messenger_store::EncryptedDb& db, const std::vector<std::string>& bases) {
  ASSERT_TRUE(routing::testing::store_swarm_of_bases(db, bases));
}

class KeyPublication : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) {
      auto relay = start_plain_relay({{"TAVRIN_RELAY_FORWARD_ALLOW_LOOPBACK", "1"}});
      ASSERT_TRUE(relay);
      relays_.push_back(std::move(*relay));
    }
  }
  std::vector<std::string> relay_bases() const {
    std::vector<std::string> out;
    for (const auto& relay : relays_) out.push_back(relay.base);
    return out;
  }
  // The one-time prekeys that each relay holds for the mailbox, counted by taking one.
  std::map<std::string, uint32_t> shares_on(const std::vector<std::string>& bases) {
    std::map<std::string, uint32_t> out;
    for (const auto& base : bases) {
      auto fetched = client_of(base).fetch_prekey_bundle({std::string(kMailbox), "peer"});
      out[base] = fetched ? fetched->remaining_one_time + (fetched->one_time_prekey_blob ? 1 : 0)
                          : 0;
    }
    return out;
  }

  // The publisher's account as its profile stores it now.
  messenger_crypto::DeviceIdentity stored_primary() {
    std::optional<messenger_store::CryptoIdentity> row =
        MUST(messenger_store::get_crypto_identity(publisher_.db(), messaging::kPrimarySlot));
    if (!row) std::abort();
    return MUST(messenger_crypto::DeviceIdentity::deserialize(row->private_blob.view()));
  }

  std::vector<PlainRelay> relays_;
  SenderProfile publisher_;
  SenderProfile peer_;
};

TEST_F(KeyPublication, DirectSharesLandAndThePeersFirstMessageOpens) {
  store_swarm(publisher_.db(), relay_bases());
  const auto swarm = routing::swarm_bases(publisher_.db(), kMailbox, false).value();
  ASSERT_EQ(swarm.size(), 3u);

  auto published = messaging::cached_publish(publisher_.db(), {}, kMailbox);
  ASSERT_TRUE(published) << debug(published.error());
  auto state = registration::prekey_rotation_state(publisher_.db()).value();
  EXPECT_EQ(state.published_revision, state.revision);
  EXPECT_FALSE(state.last_publish_error);

  // Each relay hands the peer a bundle whose envelope key verifies; a session started from it
  // opens with the account as stored.
  std::map<std::string, uint32_t> shares;
  for (const auto& base : swarm) {
    auto fetched = client_of(base).fetch_prekey_bundle({std::string(kMailbox), "peer"}).value();
    shares[base] = fetched.remaining_one_time + 1;
    EXPECT_EQ(fetched.valid_until_height, 0u);  // no height proven yet: no limit declared
    ASSERT_TRUE(fetched.one_time_prekey_blob);
    auto bundle = messenger_crypto::PrekeyBundle::from_relay(fetched.signed_prekey_blob,
                                                             *fetched.one_time_prekey_blob);
    ASSERT_TRUE(bundle);
    EXPECT_TRUE(bundle->envelope_key);
    auto session = MUST(messenger_crypto::start_outbound_session(peer_.own(), *bundle));
    auto first = MUST(session.try_encrypt(messenger_crypto::PlainMessage("hello " + base)));
    auto stored = stored_primary();
    auto opened = stored.accept_inbound_first(first, peer_.own().curve25519_b64());
    ASSERT_TRUE(opened) << base;
    EXPECT_EQ(base::as_text(opened->plaintext.view()), "hello " + base);
  }
  EXPECT_EQ(shares[swarm[0]], 34u);
  EXPECT_EQ(shares[swarm[1]], 33u);
  EXPECT_EQ(shares[swarm[2]], 33u);
}

TEST_F(KeyPublication, OnionRoutesThroughTheSameRelaysLandTheSameShares) {
  store_swarm(publisher_.db(), relay_bases());
  const auto swarm = routing::swarm_bases(publisher_.db(), kMailbox, false).value();
  auto published = messaging::cached_publish(publisher_.db(), ghost(), kMailbox);
  ASSERT_TRUE(published) << debug(published.error());
  auto shares = shares_on(swarm);
  EXPECT_EQ(shares[swarm[0]], 34u);
  EXPECT_EQ(shares[swarm[1]], 33u);
  EXPECT_EQ(shares[swarm[2]], 33u);
}

TEST_F(KeyPublication, ARelayAnswering503HasItsShareTakenByTheFirstAccepting) {
  auto refusing = fake_relay(503);
  store_swarm(publisher_.db(), {relays_[0].base, relays_[1].base, refusing.base()});
  const auto swarm = routing::swarm_bases(publisher_.db(), kMailbox, false).value();
  ASSERT_EQ(swarm.size(), 3u);
  auto published = messaging::cached_publish(publisher_.db(), {}, kMailbox);
  ASSERT_TRUE(published) << debug(published.error());

  std::vector<std::string> real;
  for (const auto& base : swarm)
    if (base != refusing.base()) real.push_back(base);
  auto shares = shares_on(real);
  const size_t refused_at = size_t(std::find(swarm.begin(), swarm.end(), refusing.base()) -
                                   swarm.begin());
  const uint32_t refused_share = refused_at == 0 ? 34 : 33;
  EXPECT_EQ(shares[real[0]], (swarm[0] == real[0] ? 34u : 33u) + refused_share);
  EXPECT_EQ(shares[real[0]] + shares[real[1]], 100u);
}

// A relay cut off behind a path that still accepts: the relays are asked side by side, that one
// is left the transport's hedge after another answered, well before its stall would end the
// request, and its share goes to the first relay that took its own.
TEST_F(KeyPublication, ARelayCutOffCostsTheHedgeAndItsShareGoesToAnAcceptingOne) {
  SilentRelay cut;
  store_swarm(publisher_.db(), {relays_[0].base, relays_[1].base, cut.base()});
  const auto swarm = routing::swarm_bases(publisher_.db(), kMailbox, false).value();
  ASSERT_EQ(swarm.size(), 3u);
  auto published = messaging::cached_publish(publisher_.db(), {}, kMailbox);
  ASSERT_TRUE(published) << debug(published.error());

  std::vector<std::string> real;
  for (const auto& base : swarm)
    if (base != cut.base()) real.push_back(base);
  auto shares = shares_on(real);
  EXPECT_EQ(shares[real[0]] + shares[real[1]], 100u) << "a share of the cut relay was lost";
  EXPECT_GT(shares[real[0]], 34u) << "the first accepting relay took the cut one's share";
  const std::vector<SilentRelay::Held> held_for = cut.held();
  ASSERT_EQ(held_for.size(), 1u);
  EXPECT_TRUE(held_for[0].first.starts_with("POST /v1/prekeys/publish")) << held_for[0].first;
  EXPECT_LT(held_for[0].second, rc::transport_timeouts({}).stall);
}

// No route: the tests' ghost mode with no swarm at all, and a privacy room without its onion
// proxy (onion routes only, no direct connection, the transport the desktop gives such a
// profile), whose swarm is there but whose first hop it may not reach.
TEST_F(KeyPublication, GhostModeWithoutARouteRecordsTheMissingRoute) {
  rc::TransportConfig onion_only;
  onion_only.use_proxy = true;
  onion_only.proxy_required = true;
  onion_only.onion_only = true;
  const struct {
    std::string name;
    rc::TransportConfig transport;
    bool swarm;
  } cases[] = {{"tls-hops", ghost(), false}, {"onion-only", onion_only, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SenderProfile publisher;
    if (c.swarm) store_swarm(publisher.db(), relay_bases());
    auto published = messaging::cached_publish(publisher.db(), c.transport, kMailbox);
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error(), messaging::MessagingError::relay(RelayKind::ProxyRequired));
    EXPECT_EQ(registration::prekey_publish_error(publisher.db()), "ghost_onion_route_missing");
    // The local half stays: the next publication builds on it.
    EXPECT_TRUE(
        messenger_store::get_blob(publisher.db(), messenger_store::kMyPrekeyPublicationKey));
    EXPECT_EQ(messenger_store::get_blob(publisher.db(), messenger_store::kOwnMailboxKey),
              base::Bytes(kMailbox.begin(), kMailbox.end()));
  }
}

TEST_F(KeyPublication, ReplacementMarkIsEmptiedOnlyBySuccess) {
  ASSERT_TRUE(messaging::mark_bundle_replacement_pending(publisher_.db()));
  registration::note_chain_height(publisher_.db(), 250000);
  auto refusing = fake_relay(503);
  store_swarm(publisher_.db(), {refusing.base()});
  ASSERT_FALSE(messaging::cached_publish(publisher_.db(), {}, kMailbox));
  EXPECT_EQ(messaging::bundle_replacement_generation(publisher_.db()), 250000u);

  store_swarm(publisher_.db(), relay_bases());
  ASSERT_TRUE(messaging::cached_publish(publisher_.db(), {}, kMailbox));
  EXPECT_EQ(messenger_store::get_blob(publisher_.db(), messaging::kBundleReplacementPendingKey),
            base::Bytes{});
  EXPECT_FALSE(messaging::bundle_replacement_generation(publisher_.db()));
  auto fetched =
      client_of(relays_[0].base).fetch_prekey_bundle({std::string(kMailbox), "peer"}).value();
  EXPECT_EQ(fetched.valid_until_height, 250000u + messaging::kBundleValidityBlocks);
}

TEST_F(KeyPublication, OverOnionAnOwnerRefusalReadsAsTheOnionText) {
  // Another installation holds the mailbox on every relay.
  for (const auto& relay : relays_) {
    proto::PublishPrekeysRequest claim;
    claim.bundle.mailbox = std::string(kMailbox);
    claim.bundle.bundle_version = 1;
    claim.bundle.signed_prekey_blob = base::Bytes{'{', '}'};
    claim.bundle.signed_prekey_sig = base::Bytes{'s'};
    claim.owner_token = base::Bytes(32, 0xee);
    ASSERT_TRUE(client_of(relay.base).publish_prekeys(claim));
  }
  store_swarm(publisher_.db(), relay_bases());
  auto published = messaging::cached_publish(publisher_.db(), ghost(), kMailbox);
  ASSERT_FALSE(published);
  const std::string words = messaging::publish_failure_words(published.error(), true);
  EXPECT_TRUE(words.starts_with("ни одно реле роя не подтвердило запись по луковому маршруту"))
      << debug(published.error());
  EXPECT_EQ(registration::prekey_publish_error(publisher_.db()), words);
  EXPECT_FALSE(messaging::publish_failure_code(words));
}

// Each request header (each invitation code) marks the channel due; refusals keep the mark, a
// publication that lands clears it, and a header made after it began would have kept it.
TEST_F(KeyPublication, TheRequestChannelStaysDueUntilAPublicationLands) {
  EXPECT_EQ(messaging::request_channel_due(publisher_.db()), 0u);
  ASSERT_TRUE(messaging::ensure_request_identity_header(publisher_.db()));
  ASSERT_TRUE(messaging::ensure_request_identity_header(publisher_.db()));
  EXPECT_EQ(messaging::request_channel_due(publisher_.db()), 2u);

  auto refusing = fake_relay(403);
  store_swarm(publisher_.db(), {refusing.base()});
  ASSERT_FALSE(messaging::publish_request_channel(publisher_.db(), {}));
  EXPECT_EQ(messaging::request_channel_due(publisher_.db()), 2u);

  store_swarm(publisher_.db(), relay_bases());
  ASSERT_TRUE(messaging::publish_request_channel(publisher_.db(), {}));
  EXPECT_EQ(messaging::request_channel_due(publisher_.db()), 0u);
  // A header made while a publication that had seen the second was under way.
  ASSERT_TRUE(messaging::ensure_request_identity_header(publisher_.db()));
  ASSERT_TRUE(messaging::clear_request_channel_due(publisher_.db(), 2u));
  EXPECT_EQ(messaging::request_channel_due(publisher_.db()), 3u);
}

TEST_F(KeyPublication, AStoppedPublicationKeepsItsLocalHalfAndRecordsNothing) {
  store_swarm(publisher_.db(), relay_bases());
  std::stop_source stop;
  stop.request_stop();
  auto published = messaging::cached_publish(publisher_.db(), {}, kMailbox, stop.get_token());
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error(), messaging::MessagingError::relay(RelayKind::RelayUnavailable));
  EXPECT_TRUE(messenger_store::get_blob(publisher_.db(), messenger_store::kMyPrekeyPublicationKey));
  auto state = registration::prekey_rotation_state(publisher_.db()).value();
  EXPECT_FALSE(state.last_publish_error);
  EXPECT_FALSE(state.published_revision);
  for (const auto& relay : relays_)
    EXPECT_FALSE(client_of(relay.base).fetch_prekey_bundle({std::string(kMailbox), "peer"}));
}

// Every relay refusing alike: the error, its words and its code.
TEST(KeyPublicationRefusals, DirectRefusalsAreExplainedAndCoded) {
  struct Case {
    std::vector<int> statuses;
    messaging::MessagingError error;
    std::optional<std::string_view> code;
  } cases[] = {
      {{403, 503, 503}, messaging::MessagingError::relay(RelayKind::Unauthorized), "owner-refused"},
      {{503, 403, 503}, messaging::MessagingError::relay(RelayKind::Unauthorized), "owner-refused"},
      {{410, 410, 410}, messaging::MessagingError::relay(RelayKind::Expired), "superseded"},
      {{502, 502}, messaging::MessagingError::relay(rc::RelayClientError::server(502)), {}},
      {{403, 503}, messaging::MessagingError::relay(RelayKind::Unauthorized), "owner-refused"},
      {{503}, messaging::MessagingError::relay(rc::RelayClientError::server(503)), {}},
  };
  for (const auto& c : cases) {
    SenderProfile publisher;
    std::vector<std::unique_ptr<http::testing::LoopbackServer>> fakes;
    std::vector<std::string> bases;
    for (int status : c.statuses) {
      fakes.push_back(std::make_unique<http::testing::LoopbackServer>(
          http::testing::respond_with(http::testing::http_response(status, "{}"))));
      bases.push_back(fakes.back()->base());
    }
    store_swarm(publisher.db(), bases);
    auto published = messaging::cached_publish(publisher.db(), {}, kMailbox);
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error(), c.error) << debug(published.error());
    const std::string words = messaging::publish_failure_words(published.error(), false);
    EXPECT_EQ(registration::prekey_publish_error(publisher.db()), words);
    EXPECT_EQ(messaging::publish_failure_code(words), c.code) << words;
  }
}

TEST(KeyPublicationRefusals, ARequestChannelRefusedEverywhereKeepsItsKeysAndToken) {
  SenderProfile publisher;
  auto refusing = fake_relay(403);
  store_swarm(publisher.db(), {refusing.base()});
  auto published = messaging::publish_request_channel(publisher.db(), {});
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error(), messaging::MessagingError::relay(RelayKind::Unauthorized));
  auto request_identity = [&] {
    auto row = MUST(messenger_store::get_crypto_identity(publisher.db(), messaging::kRequestSlot));
    return row ? row->public_blob : base::Bytes();
  };
  const base::Bytes first_identity = request_identity();
  EXPECT_FALSE(first_identity.empty());
  auto token = messenger_store::get_blob(publisher.db(), "request_owner_token");
  ASSERT_TRUE(token);
  EXPECT_EQ(token->size(), 32u);
  // The next run keeps the token and makes new keys on the same account.
  ASSERT_FALSE(messaging::publish_request_channel(publisher.db(), {}));
  EXPECT_EQ(messenger_store::get_blob(publisher.db(), "request_owner_token"), token);
  EXPECT_EQ(request_identity(), first_identity);
}

}  // namespace
}  // namespace e2e
