// Thirty real tavrin-relay-server processes in one roster, against a stand-in chain gateway that
// serves the roster, every member's placement and their signed descriptors: once each relay has
// accepted the other 29, an envelope written to one member of its mailbox's swarm is copied to
// two further members of that same swarm, the ones where the mailbox's owner polls, and to no
// relay outside it, although every relay keeps the mailbox. TAVRIN_SWARM_REPLICATION_RELAYS names
// another number of relays for a run by hand.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <thread>

#include "core_crypto/digest.h"
#include "core_crypto/signatures.h"
#include "gateway_relay.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_gateway_client/testing/fake_gateway.h"
#include "messenger_gateway_client/testing/roster_answers.h"
#include "messenger_gateway_client/testing/roster_gateway.h"
#include "messenger_registration/swarm.h"
#include "running_relay.h"

namespace e2e::swarm_copies {
namespace {

namespace gwt = messenger_gateway_client::testing;
namespace fixture = messenger_registration::testing;
namespace proto = messenger_relay_protocol;
using messenger_registration::descriptor::SignedRelayDescriptor;
using messenger_registration::relays::RelayEndpoint;
using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

constexpr size_t kDefaultRelays = 30;
constexpr size_t kMailboxes = 40;
const base::Bytes kOwner(16, 0x4f);

size_t relay_count() {
  const char* chosen = std::getenv("TAVRIN_SWARM_REPLICATION_RELAYS");
  return chosen ? std::strtoull(chosen, nullptr, 10) : kDefaultRelays;
}

// Relay i's identity seed, which names it.
Hash32 seed_of(size_t i) {
  Hash32 seed{};
  seed[0] = 0x61;
  seed[30] = uint8_t(i >> 8);
  seed[31] = uint8_t(i);
  return seed;
}

core_crypto::signatures::KeyPair key_of(size_t i) {
  return core_crypto::signatures::KeyPair::from_bytes(seed_of(i));
}
// Three operators of ten relays each: the swarms' diversity cap has work to do.
std::string operator_of(size_t i) { return "operator-" + std::to_string(i % 3); }

proto::EnqueueRequest envelope_for(const std::string& mailbox) {
  proto::EnqueueRequest request;
  auto& header = request.envelope.header;
  header.protocol_version = 3;
  header.envelope_id = "copy-of-" + mailbox;
  header.recipient_mailbox = mailbox;
  header.nonce.assign(24, 0x11);
  header.size_bucket = 1024;
  header.ttl_secs = 3600;
  request.envelope.payload.sealed_blob.assign(300, 0x42);
  request.sender_blind_token.assign(16, 0x07);
  return request;
}

bool holds(const RunningRelay& relay, const std::string& mailbox) {
  auto page = relay.client->poll_mailbox({mailbox, kOwner, {}, 10});
  return page && !page->empty();
}

TEST(RelaySwarmReplicationE2e, CopiesLandOnTheMailboxsOwnSwarm) {
  const size_t count = relay_count();
  std::vector<std::unique_ptr<messenger_app::testing::TempDir>> dirs;
  auto shape = gwt::kV1;
  for (size_t i = 0; i < count; ++i) {
    dirs.push_back(std::make_unique<messenger_app::testing::TempDir>());
    give_relay_identity(dirs.back()->path(), seed_of(i));
    shape.relay_ids.push_back(key_of(i).public_key_bytes());
  }
  gwt::FakeGateway gateway;
  gwt::serve_projection(gateway, fixture::roster_chain(shape));
  // The descriptors name the relays' ports, known once they listen.
  gateway.answer("/network/roster/v2", {.status = 503});
  gateway.answer("/network/roster/descriptors", {.status = 503});

  std::vector<std::unique_ptr<RunningRelay>> relays;
  for (size_t i = 0; i < count; ++i) {
    auto env = gateway_relay_env(dirs[i]->path(), gateway.base(), 1);
    env["TAVRIN_RELAY_OPERATOR_ID"] = operator_of(i);
    relays.push_back(std::make_unique<RunningRelay>(env));
    ASSERT_TRUE(relays.back()->client);
  }
  std::vector<SignedRelayDescriptor> descriptors;
  std::vector<RelayEndpoint> listed;  // what a client's relay list says of the same relays
  for (size_t i = 0; i < count; ++i) {
    auto key = key_of(i);
    messenger_registration::descriptor::RelayDescriptor d;
    d.relay_pubkey.assign(key.public_key_bytes().begin(), key.public_key_bytes().end());
    d.endpoint.label = "swarm-" + std::to_string(i);
    d.endpoint.https = relays[i]->client->base();
    d.endpoint.operator_id = operator_of(i);
    d.capabilities.message = true;
    d.capabilities.replication = true;
    descriptors.push_back(
        SignedRelayDescriptor::sign_with(std::move(d), {7, 30000, std::nullopt}, key).value());
    RelayEndpoint entry = descriptors.back().descriptor.endpoint;
    entry.relay_pubkey = descriptors.back().descriptor.relay_pubkey;
    entry.placement_id = core_crypto::digest::sha256(entry.relay_pubkey);
    listed.push_back(std::move(entry));
  }
  gateway.answer_json("/network/roster/v2",
                      gwt::to_json(gwt::roster_v2_anchoring(descriptors, 1000)));
  gateway.answer_json("/network/roster/descriptors", gwt::descriptors_answer(descriptors));
  const std::string harvested =
      "held " + std::to_string(count - 1) + " of " + std::to_string(count - 1);
  for (auto& relay : relays) {
    ASSERT_TRUE(relay->says(harvested, seconds(60))) << relay->process.out().substr(0, 4000);
  }

  // Every relay keeps every mailbox, so that a copy sent anywhere would be stored there.
  std::vector<std::string> mailboxes;
  for (size_t m = 0; m < kMailboxes; ++m) mailboxes.push_back("swarm-mailbox-" + std::to_string(m));
  for (const auto& relay : relays) {
    for (const auto& mailbox : mailboxes)
      ASSERT_TRUE(register_mailbox(*relay->client, mailbox, kOwner));
  }

  // Each envelope goes to one member of its swarm, as the client places the swarm.
  std::vector<std::vector<size_t>> swarms;
  for (size_t m = 0; m < kMailboxes; ++m) {
    std::vector<size_t> swarm;
    for (const auto* member : messenger_registration::swarm::swarm_for_mailbox_scored_by(
             listed, mailboxes[m], "testnet", true)) {
      swarm.push_back(size_t(member - listed.data()));
    }
    ASSERT_EQ(swarm.size(), 5u);
    const size_t writer = swarm[m % swarm.size()];
    auto sent = relays[writer]->client->enqueue_envelope(envelope_for(mailboxes[m]));
    ASSERT_TRUE(sent.has_value()) << messenger_relay_client::display(sent.error());
    swarms.push_back(std::move(swarm));
  }

  // The copies are made in the background: wait until every run has ended at every relay.
  auto sum = [&](std::string_view metric) {
    int64_t total = 0;
    for (const auto& relay : relays) total += relay->metric(metric).value_or(0);
    return total;
  };
  const auto from = Clock::now();
  while (sum("replication_runs_total") < int64_t(kMailboxes) && Clock::now() - from < seconds(60)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(sum("replication_runs_total"), int64_t(kMailboxes));

  size_t reached_two = 0, copies_in_swarm = 0;
  for (size_t m = 0; m < kMailboxes; ++m) {
    const size_t writer = swarms[m][m % swarms[m].size()];
    size_t copies = 0;
    for (size_t member : swarms[m]) {
      if (member != writer && holds(*relays[member], mailboxes[m])) ++copies;
    }
    copies_in_swarm += copies;
    if (copies >= 2) ++reached_two;
  }
  const int64_t accepted = sum("replication_copies_accepted_total");
  const int64_t requests = accepted + sum("replication_peer_no_mailbox_total") +
                           sum("replication_peer_failures_total") +
                           sum("replication_retries_total");
  std::printf(
      "[replication] %zu relays, %zu envelopes: %zu reached 2 further swarm members, %zu copies "
      "in the swarms of %lld accepted; %.2f requests per envelope\n",
      count, kMailboxes, reached_two, copies_in_swarm, static_cast<long long>(accepted),
      double(requests) / double(kMailboxes));
  EXPECT_GE(reached_two * 100, kMailboxes * 95);
  // Nothing was copied to a relay outside the mailbox's swarm.
  EXPECT_EQ(int64_t(copies_in_swarm), accepted);
}

}  // namespace
}  // namespace e2e::swarm_copies
