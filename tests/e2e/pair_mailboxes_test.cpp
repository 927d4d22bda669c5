// Pair mailboxes and the first-set retry against real relay processes on loopback: a contact's
// pair mailboxes registered under their owner tags (a poll with the tag is served, another tag
// refused), a fresh relay's not-found answer followed by a new registration, an owner refusal
// and a missing swarm recorded with their reasons, a relay cut off left after the hedge; the retry
// step re-sending the stored envelopes under their ids (a relay keeps one copy, one where the
// contact acknowledged the first answers Conflict) and the first row raised; in ghost mode the
// registration travels along onion routes through the same relays.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "base/clock.h"
#include "messenger_app/delivery/enqueue_requests.h"
#include "messenger_app/messaging/first_set_retry.h"
#include "messenger_app/messaging/pair_root.h"
#include "messenger_app/pair_mailboxes/first_set_retry_step.h"
#include "messenger_app/pair_mailboxes/pair_mailbox_registration.h"
#include "messenger_app/swarm_routing/swarm_sources.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/outbound_fixture.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_store/chats.h"
#include "messenger_store/contacts.h"
#include "messenger_store/kv.h"
#include "relay_process.h"
#include "silent_relay.h"

namespace e2e {
namespace {

namespace messaging = messenger_app::messaging;
namespace routing = messenger_app::swarm_routing;
namespace proto = messenger_relay_protocol;
namespace rc = messenger_relay_client;
using messenger_app::testing::SenderProfile;
using RelayKind = rc::RelayClientError::Kind;

constexpr uint64_t kHeight = 30'000;
constexpr std::string_view kFirstMailbox = "mb-bob-first-contact";

rc::RelayClient client_of(const std::string& base) {
  return rc::RelayClient::with_transport(base, {}).value();
}

void store_swarm(messenger_store::EncryptedDb& db, const std::vector<std::string>& bases) {
  ASSERT_TRUE(routing::testing::store_swarm_of_bases(db, bases));
}

messaging::PairRoot root_of(uint8_t fill) {
  messaging::PairRoot root;
  for (auto& b : root.span()) b = fill;
  return root;
}

class PairMailboxesE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three relays that forward onion hops to each other on loopback.
    for (int i = 0; i < 3; ++i) {
      auto relay = start_plain_relay({{"TAVRIN_RELAY_FORWARD_ALLOW_LOOPBACK", "1"}});
      ASSERT_TRUE(relay);
      relays_.push_back(std::move(*relay));
    }
  }
  // Gives the contact a pair root as an adopted announcement does.
  void adopt_root(std::string_view contact, uint8_t fill) {
    std::array<uint8_t, 32> own{};
    std::array<uint8_t, 32> theirs{};
    theirs.fill(1);
    ASSERT_EQ(MUST(messaging::adopt_peer_pair_root(a_.db(), contact, own, theirs, root_of(fill),
                                                   kHeight)),
              messaging::PairRootAdoption::Adopted);
  }
  base::Result<std::vector<proto::Envelope>, rc::RelayClientError> poll(
      size_t relay, std::string_view mailbox, const base::Bytes& owner_tag) {
    return client_of(relays_[relay].base).poll_mailbox({std::string(mailbox), owner_tag, {}, 100});
  }
  std::optional<std::string> text_at(const std::string& key) {
    auto value = messenger_store::get_blob(a_.db(), key);
    if (!value) return std::nullopt;
    return std::string(base::as_text(*value));
  }

  std::vector<PlainRelay> relays_;
  SenderProfile a_;
};

std::vector<std::string> ids_of(const std::vector<messaging::PairMailboxEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry.mailbox_id);
  return out;
}

TEST_F(PairMailboxesE2e, RegisteredMailboxesServeTheirOwnerAndAFreshRelayGetsThemAgain) {
  adopt_root("bob", 0x31);
  const auto entries = messaging::pair_mailbox_set(a_.db(), "bob", kHeight);
  ASSERT_EQ(entries.size(), 3u);
  store_swarm(a_.db(), {relays_[0].base});

  auto first = messaging::ensure_pair_mailboxes_registered(a_.db(), {}, "bob", kHeight);
  EXPECT_EQ(first.registered, ids_of(entries));
  EXPECT_TRUE(first.already_registered.empty());
  EXPECT_TRUE(first.refused.empty());
  for (const auto& entry : entries) {
    EXPECT_EQ(text_at(messaging::pair_mailbox_registered_key(entry.mailbox_id)), "1");
    EXPECT_EQ(text_at(messaging::pair_mailbox_refusal_key(entry.mailbox_id)), "");
  }

  // The owner tag opens the mailbox; the tag of another mailbox does not.
  auto served = poll(0, entries[0].mailbox_id, entries[0].owner_tag);
  ASSERT_TRUE(served.has_value()) << rc::display(served.error());
  EXPECT_TRUE(served->empty());
  auto foreign = poll(0, entries[0].mailbox_id, entries[1].owner_tag);
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error().kind(), RelayKind::Unauthorized);

  // A second pass asks no relay: every mailbox is marked.
  auto again = messaging::ensure_pair_mailboxes_registered(a_.db(), {}, "bob", kHeight);
  EXPECT_EQ(again.already_registered, ids_of(entries));
  EXPECT_TRUE(again.registered.empty());

  // The swarm moves to a fresh relay, which does not know the mailbox; once the poll's
  // not-found is noted, the next pass registers that mailbox there.
  store_swarm(a_.db(), {relays_[1].base});
  auto unknown = poll(1, entries[0].mailbox_id, entries[0].owner_tag);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind(), RelayKind::NotFound);
  messaging::forget_pair_mailbox_registration(a_.db(), entries[0].mailbox_id);
  auto renewed = messaging::ensure_pair_mailboxes_registered(a_.db(), {}, "bob", kHeight);
  EXPECT_EQ(renewed.registered, std::vector<std::string>{entries[0].mailbox_id});
  EXPECT_EQ(renewed.already_registered,
            (std::vector<std::string>{entries[1].mailbox_id, entries[2].mailbox_id}));
  EXPECT_EQ(text_at(messaging::pair_mailbox_registered_key(entries[0].mailbox_id)), "1");
  EXPECT_TRUE(poll(1, entries[0].mailbox_id, entries[0].owner_tag).has_value());
}

TEST_F(PairMailboxesE2e, RefusalsAreRecordedWithTheirReasons) {
  adopt_root("carol", 0x41);
  const auto entries = messaging::pair_mailbox_set(a_.db(), "carol", kHeight);
  ASSERT_EQ(entries.size(), 3u);

  // No relay source at all: no swarm, nothing sent, the mark untouched.
  auto lonely = messaging::ensure_pair_mailboxes_registered(a_.db(), {}, "carol", kHeight);
  ASSERT_EQ(lonely.refused.size(), 3u);
  EXPECT_EQ(lonely.refused[0],
            std::make_pair(entries[0].mailbox_id, std::string(messaging::kNoSwarmForMailbox)));
  EXPECT_FALSE(text_at(messaging::pair_mailbox_registered_key(entries[0].mailbox_id)));

  // Someone else holds the first mailbox on the relay; an empty tag is refused locally.
  store_swarm(a_.db(), {relays_[0].base});
  proto::PublishPrekeysRequest squatter;
  squatter.bundle = messaging::pair_mailbox_record(entries[0].mailbox_id);
  squatter.owner_token = base::Bytes(32, 0xee);
  ASSERT_TRUE(client_of(relays_[0].base).publish_prekeys(squatter).has_value());
  std::vector<messaging::PairMailboxEntry> with_empty = entries;
  with_empty[2].owner_tag.clear();

  auto outcome = messaging::register_pair_mailboxes_with(a_.db(), with_empty, {});
  EXPECT_EQ(outcome.registered, std::vector<std::string>{entries[1].mailbox_id});
  const std::vector<std::pair<std::string, std::string>> refused = {
      {entries[0].mailbox_id, "relay:Relay(Unauthorized)"},
      {entries[2].mailbox_id, std::string(messaging::kEmptyOwnerToken)}};
  EXPECT_EQ(outcome.refused, refused);
  EXPECT_EQ(text_at(messaging::pair_mailbox_refusal_key(entries[0].mailbox_id)),
            "relay:Relay(Unauthorized)");
  EXPECT_EQ(text_at(messaging::pair_mailbox_refusal_key(entries[2].mailbox_id)),
            messaging::kEmptyOwnerToken);

  // Ghost mode without any onion route.
  rc::TransportConfig ghost;
  ghost.require_tls_hops = true;
  messenger_app::testing::SenderProfile fresh;
  auto routeless = messaging::register_pair_mailboxes_with(fresh.db(), entries, ghost);
  ASSERT_EQ(routeless.refused.size(), 3u);
  for (const auto& [id, reason] : routeless.refused) EXPECT_EQ(reason, "ghost_onion_route_missing");
}

// A relay of the swarm cut off behind a path that still accepts: the mailboxes are registered side
// by side, each on the swarm's relays side by side, and the cut one is left after the transport's
// hedge, well before its stall would end the request; a send that registers first no longer waits
// out the stall once for every mailbox.
TEST_F(PairMailboxesE2e, ARelayCutOffCostsEachRegistrationTheHedgeNotTheStall) {
  adopt_root("erin", 0x61);
  const auto entries = messaging::pair_mailbox_set(a_.db(), "erin", kHeight);
  ASSERT_EQ(entries.size(), 3u);
  SilentRelay cut;
  store_swarm(a_.db(), {relays_[0].base, cut.base(), relays_[1].base});

  auto outcome = messaging::ensure_pair_mailboxes_registered(a_.db(), {}, "erin", kHeight);
  EXPECT_EQ(outcome.registered, ids_of(entries));
  EXPECT_TRUE(outcome.refused.empty());
  for (size_t relay : {0u, 1u}) {
    for (const auto& entry : entries)
      EXPECT_TRUE(poll(relay, entry.mailbox_id, entry.owner_tag).has_value()) << relay;
  }
  const std::vector<SilentRelay::Held> held_for = cut.held();
  EXPECT_EQ(held_for.size(), entries.size());
  for (const auto& [request, held] : held_for) {
    EXPECT_TRUE(request.starts_with("POST /v1/prekeys/publish")) << request;
    EXPECT_LT(held, rc::transport_timeouts({}).stall) << request;
  }
}

TEST_F(PairMailboxesE2e, GhostModeRegistersAlongOnionRoutesOnEveryRelay) {
  adopt_root("dave", 0x51);
  const auto entries = messaging::pair_mailbox_set(a_.db(), "dave", kHeight);
  store_swarm(a_.db(), {relays_[0].base, relays_[1].base, relays_[2].base});
  rc::TransportConfig ghost;
  ghost.require_tls_hops = true;

  auto outcome = messaging::ensure_pair_mailboxes_registered(a_.db(), ghost, "dave", kHeight);
  EXPECT_EQ(outcome.registered, ids_of(entries));
  EXPECT_TRUE(outcome.refused.empty());
  for (size_t i = 0; i < relays_.size(); ++i) {
    for (const auto& entry : entries) {
      auto served = poll(i, entry.mailbox_id, entry.owner_tag);
      EXPECT_TRUE(served.has_value()) << i << " " << rc::display(served.error());
    }
  }
}

TEST_F(PairMailboxesE2e, TheRetryStepResendsUnderTheFirstIdsAndRaisesTheFirstRow) {
  store_swarm(a_.db(), {relays_[0].base, relays_[1].base});
  const base::Bytes owner(32, 0x77);
  for (const auto& relay : relays_) {
    proto::PublishPrekeysRequest publish;
    publish.bundle = messaging::pair_mailbox_record(kFirstMailbox);
    publish.owner_token = owner;
    ASSERT_TRUE(client_of(relay.base).publish_prekeys(publish).has_value());
  }
  MUST(messenger_store::put_crypto_contact(a_.db(), "bob", std::nullopt, {}, "Unverified"));
  MUST(messenger_store::put_chat_thread(a_.db(), "chat-bob", "bob", "Unverified"));
  MUST(messenger_store::put_chat_message(a_.db(), {.message_id = "m-1",
                                                   .chat_id = "chat-bob",
                                                   .direction = "out",
                                                   .status = "Failed",
                                                   .body = base::Bytes{1}}));
  const messaging::PairRoot root = MUST(messaging::pair_root_for_sending(a_.db(), "bob"));
  const uint64_t now = base::unix_seconds();
  const messaging::FirstSetEnvelope envs[] = {{"m-1", base::Bytes(300, 0xa1)},
                                              {"pair-root-1", base::Bytes(200, 0xb2)}};
  messaging::first_set_retry_arm(a_.db(), "bob", "chat-bob", std::string(kFirstMailbox), "m-1",
                                 root, kHeight, envs, now);

  // Not due yet: nothing goes out.
  EXPECT_EQ(messaging::first_set_retry_step(a_.db(), {}, now + 100),
            messaging::FirstSetRetryTally{});

  // Both relays take both envelopes; their receipts are not from keys the swarm lists, so the
  // first message is stored without proof.
  auto tally = messaging::first_set_retry_step(a_.db(), {}, now + 200);
  EXPECT_EQ(tally, (messaging::FirstSetRetryTally{.resent = 1, .relay_acceptances = 4}));
  EXPECT_EQ(MUST(messenger_store::list_chat_messages(a_.db(), "chat-bob")).at(0).status,
            "Degraded");
  auto retry = messaging::load_first_set_retry(a_.db(), "bob");
  ASSERT_TRUE(retry);
  EXPECT_EQ(retry->attempts, 1u);

  std::set<std::string> expected_ids;
  std::string first_envelope_id;
  for (const auto& env : envs) {
    auto request =
        MUST(messaging::enqueue_request_for_sealed(a_.db(), kFirstMailbox, env.id, env.sealed, 60));
    if (env.id == "m-1") first_envelope_id = request.envelope.header.envelope_id;
    expected_ids.insert(request.envelope.header.envelope_id);
  }
  // The contact fetched the first message from relay 1 and acknowledged it there.
  ASSERT_TRUE(client_of(relays_[1].base)
                  .ack_envelope({std::string(kFirstMailbox), owner, {first_envelope_id}})
                  .has_value());

  // The next re-send: relay 0 takes both again without a second copy, relay 1 answers that it
  // already had the first (Conflict) and takes the other.
  tally = messaging::first_set_retry_step(a_.db(), {}, retry->next_due_unix);
  EXPECT_EQ(tally, (messaging::FirstSetRetryTally{
                       .resent = 1, .relay_acceptances = 3, .already_held = 1}));
  EXPECT_EQ(messaging::load_first_set_retry(a_.db(), "bob")->attempts, 2u);

  auto held = poll(0, kFirstMailbox, owner);
  ASSERT_TRUE(held.has_value()) << rc::display(held.error());
  std::multiset<std::string> ids;
  for (const auto& envelope : *held) ids.insert(envelope.header.envelope_id);
  EXPECT_EQ(ids, std::multiset<std::string>(expected_ids.begin(), expected_ids.end()));
}

}  // namespace
}  // namespace e2e
