/*
 * Runs session setup against scripted relays and checks which relays were asked, whose bundle was
 * used and what was stored. SetupSides turns a list of answers into relays and clients in the same
 * order, and each device has its own identity, so the stored wrap key tells which answer won. The
 * walk for a primary device chooses among the bundles the relays give. The walk for a listed
 * device builds on the bundle passed in, whatever the relays answer. Ghost mode and a stop request
 * must both end the call without a stored session.
 */
#include "messenger_app/outbound/session_setup.h"

#include <gtest/gtest.h>

#include <memory>

#include "json/codec.h"
#include "messenger_app/messaging/peer_wrap_key.h"
#include "messenger_app/testing/outbound_fixture.h"
#include "messenger_relay_client/testing/fake_relay.h"
#include "messenger_store/sessions.h"

namespace {

using namespace messenger_app::testing;
using namespace messenger_app::messaging;
namespace store = messenger_store;
namespace rc = messenger_relay_client;
using messenger_relay_protocol::PrekeyFetchResult;
using rc::testing::FakeAnswer;
using rc::testing::FakeRelay;

// Expiry is measured against this height: a bundle valid until 99 is one block late at 100, which
// gives the "expired_by: 1" expected below.
constexpr uint64_t kProvenHeight = 100;
constexpr std::string_view kMailbox = "mailbox-of-bob";

// What one scripted relay answers: the bundle of one of the contact's devices (different
// identities, so that the pinned one tells which relay's bundle won), an error status, or a
// header that does not decode.
struct Answer {
  enum Kind { Bundle, Expired, Status, Unreadable } kind = Bundle;
  size_t device = 0;
  bool one_time = true;
  int status = 200;
};
Answer bundle(size_t device, bool one_time) { return {Answer::Bundle, device, one_time}; }
Answer expired(size_t device) { return {Answer::Expired, device, true}; }
// The device and one-time values are placeholders here, since script sends an empty body for a
// status answer.
Answer status(int code) { return {Answer::Status, 0, false, code}; }
Answer unreadable() { return {Answer::Unreadable}; }

// Profile A, three devices of contact B, and the scripted relays of one call.
struct SetupSides {
  // The proven height has to be in the store before any walk, as the code under test reads it from
  // there.
  SetupSides() { a.blob("chain_height_proven", std::string(base::as_text(le64(kProvenHeight)))); }

  // One relay per answer, in order; their clients in the same order.
  std::vector<rc::RelayClient> script(const std::vector<Answer>& answers) {
    std::vector<rc::RelayClient> clients;
    for (const Answer& answer : answers) {
      FakeAnswer reply;
      if (answer.kind == Answer::Status) {
        reply = {answer.status, ""};
      } else {
        // Only an expired answer carries a real end height, 99. The 0 given for the others is not
        // treated as expired.
        PrekeyFetchResult result =
            relay_answer(devices[answer.device].publication(), answer.one_time,
                         answer.kind == Answer::Expired ? kProvenHeight - 1 : 0);
        // The relay still answers 200 with a well-formed result, and only the header inside fails
        // to decode. The walk must treat that as a bad bundle, not as a failing relay.
        if (answer.kind == Answer::Unreadable) result.signed_prekey_blob = base::to_bytes("{}");
        reply = {200, wire_json::to_json(result)};
      }
      // Relays are held by pointer, so they stay at one address while the vector grows. They are
      // appended, so a second call would add to the list that asked() reports.
      relays.push_back(std::make_unique<FakeRelay>(reply));
      clients.push_back(relays.back()->client());
    }
    return clients;
  }
  std::vector<size_t> asked() const {
    std::vector<size_t> out;
    for (const auto& relay : relays) {
      // Checks the path of each request on the way, so a call to another endpoint fails the test
      // even if the counts match.
      for (const auto& seen : relay->requests()) EXPECT_EQ(seen.path, "/v1/prekeys/fetch");
      out.push_back(relay->requests().size());
    }
    return out;
  }
  // Which device's bundle the stored primary session to "bob" was pinned from.
  std::optional<size_t> pinned() {
    // The wrap key is stored with the pin, so matching it against the three devices identifies the
    // bundle used. Nothing is returned if no device matches.
    auto key = peer_wrap_key(a.db(), "bob", "primary");
    for (size_t i = 0; i < devices.size(); ++i)
      if (key == devices[i].wrap.public_key()) return i;
    return std::nullopt;
  }

  SenderProfile a;
  std::array<PeerDevice, 3> devices;
  std::vector<std::unique_ptr<FakeRelay>> relays;
};

class SessionSetup : public ::testing::Test, public SetupSides {};

TEST_F(SessionSetup, PrimaryDeviceRelayWalk) {
  // A bundle with a one-time prekey ends the walk. One without is kept as a spare, and a later
  // spare replaces it: three in a row pin device 2. Failing relays are passed over, but an expired
  // or unreadable bundle stops the walk, giving the spare if there is one and the refusal if not.
  // When every relay fails, the last error is returned, so 503 then 404 gives NotFound.
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    std::vector<size_t> asked;
    std::optional<size_t> pinned;  // none: the call fails with `error`
    // "1" when the session had to start without a one-time prekey, "0" when it had one. Failing
    // cases leave it null, and it is not compared for them.
    const char* fs_reduced;
    const char* error = nullptr;
  } cases[] = {
      {"a one-time prekey at the second relay",
       {bundle(0, false), bundle(1, true), bundle(2, true)},
       {1, 1, 0},
       1,
       "0"},
      {"none with a one-time prekey: the last spare wins",
       {bundle(0, false), bundle(1, false), bundle(2, false)},
       {1, 1, 1},
       2,
       "1"},
      {"the spare after a later expired bundle",
       {bundle(0, false), expired(1), bundle(2, true)},
       {1, 1, 0},
       0,
       "1"},
      {"the spare after a later unreadable bundle",
       {bundle(0, false), unreadable(), bundle(2, true)},
       {1, 1, 0},
       0,
       "1"},
      {"the spare after failing relays",
       {bundle(0, false), status(503), status(404)},
       {1, 1, 1},
       0,
       "1"},
      {"relay errors go on to the next", {status(500), bundle(1, true)}, {1, 1}, 1, "0"},
      {"an expired bundle first",
       {expired(0), bundle(1, true)},
       {1, 0},
       std::nullopt,
       nullptr,
       "BundleRefused(Stale { valid_until_height: 99, height: 100, expired_by: 1 })"},
      {"an unreadable bundle first",
       {unreadable(), bundle(1, true)},
       {1, 0},
       std::nullopt,
       nullptr,
       "Crypto"},
      {"every relay failing",
       {status(503), status(404)},
       {1, 1},
       std::nullopt,
       nullptr,
       "Relay(NotFound)"},
      {"no relays", {}, {}, std::nullopt, nullptr, "Crypto"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own store and relays, so a session or note from one cannot satisfy the
    // next.
    SetupSides fresh;
    auto clients = fresh.script(c.answers);
    auto session =
        establish_outbound_via(clients, "bob", kMailbox, {}, fresh.a.db(), fresh.a.own());
    EXPECT_EQ(fresh.asked(), c.asked);
    if (!c.pinned) {
      ASSERT_FALSE(session);
      EXPECT_EQ(debug(session.error()), c.error);
      EXPECT_FALSE(MUST(store::get_crypto_session(fresh.a.db(), "bob", "primary")));
      continue;
    }
    ASSERT_TRUE(session) << debug(session.error());
    EXPECT_EQ(fresh.pinned(), c.pinned);
    EXPECT_EQ(MUST(store::get_crypto_session(fresh.a.db(), "bob", "primary"))->session_id,
              session->session_id());
    EXPECT_EQ(fresh.a.blob_text("fs_reduced:bob"), c.fs_reduced);
    EXPECT_EQ(fresh.a.blob_text("bundle_refused:bob"), "");
  }
}

TEST_F(SessionSetup, GhostModeWithoutARouteAsksNoRelay) {
  rc::TransportConfig ghost;
  ghost.require_tls_hops = true;
  // This relay would give a complete bundle, so the refusal can only come from the transport
  // settings.
  auto clients = script({bundle(0, true)});
  auto primary = establish_outbound_via(clients, "bob", kMailbox, ghost, a.db(), a.own());
  ASSERT_FALSE(primary);
  EXPECT_EQ(debug(primary.error()), "GhostFirstContactHasNoOnionRoute { what: PrekeyBundle }");
  auto listed = devices[0].publication();
  auto device = establish_to_device_via(clients, ghost, a.db(), a.own(), "bob", "dev-1",
                                        listed.header_blob());
  ASSERT_FALSE(device);
  EXPECT_EQ(debug(device.error()), "GhostFirstContactHasNoOnionRoute { what: DevicePrekeyBundle }");
  // One relay with zero requests: the refusal comes before anything is sent, for both calls.
  EXPECT_EQ(asked(), std::vector<size_t>{0});
  EXPECT_FALSE(MUST(store::get_crypto_session(a.db(), "bob", "primary")));
  EXPECT_FALSE(MUST(store::get_crypto_session(a.db(), "bob", "dev-1")));
}

TEST_F(SessionSetup, AStopWritesNothingMore) {
  auto clients = script({bundle(0, false), bundle(1, true), bundle(2, true)});
  std::stop_source stop;
  // The stop arrives while the second relay is being asked. Its bundle has a one-time prekey and
  // would have won, but it must not be pinned, and the third relay must not be asked.
  relays[1]->stop_at_request(1, [&] { stop.request_stop(); });
  // The earlier value makes the write visible: "1" can only come from this call, on receiving the
  // first bundle.
  a.blob("fs_reduced:bob", "before");
  auto session =
      establish_outbound_via(clients, "bob", kMailbox, {}, a.db(), a.own(), stop.get_token());
  ASSERT_FALSE(session);
  EXPECT_EQ(debug(session.error()), "Relay(RelayUnavailable)");
  EXPECT_EQ(asked(), (std::vector<size_t>{1, 1, 0}));
  EXPECT_FALSE(MUST(store::get_crypto_session(a.db(), "bob", "primary"))) << "the spare was pinned";
  EXPECT_EQ(a.blob_text("fs_reduced:bob"), "1") << "only the first bundle's note";
}

// The listed bundle is always device 0's; the relays answer for the device's prekey mailbox.
TEST_F(SessionSetup, ListedDeviceRelayWalk) {
  // With a readable listed bundle one relay is enough, even if it answers 503, gives another
  // identity or returns an expired bundle. Only an unreadable listed bundle sends the walk through
  // all relays, and it then ends in Crypto. An empty relay list fails too, although the listed
  // bundle is good.
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    std::vector<size_t> asked;
    bool listed_readable = true;
    const char* error = nullptr;
  } cases[] = {
      {"same identity with a one-time prekey", {bundle(0, true), bundle(0, true)}, {1, 0}},
      {"another identity's bundle", {bundle(1, true), bundle(0, true)}, {1, 0}},
      {"a failing first relay still gives the session", {status(503), bundle(0, true)}, {1, 0}},
      {"an expired fetched bundle still serves", {expired(0)}, {1}},
      {"an unreadable listed bundle after every relay",
       {bundle(0, true), status(500)},
       {1, 1},
       false,
       "Crypto"},
      {"no relays", {}, {}, true, "Crypto"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetupSides fresh;
    auto clients = fresh.script(c.answers);
    auto listed = fresh.devices[0].publication();
    // The replacement bytes do not decode as a header, which leaves the relays' good answers with
    // nothing to build on.
    base::Bytes listed_bytes = c.listed_readable ? listed.header_blob() : base::to_bytes("{}");
    auto session = establish_to_device_via(clients, {}, fresh.a.db(), fresh.a.own(), "bob", "dev-1",
                                           listed_bytes);
    EXPECT_EQ(fresh.asked(), c.asked);
    for (const auto& relay : fresh.relays) {
      for (const auto& seen : relay->requests())
        EXPECT_EQ(
            MUST(wire_json::from_json<messenger_relay_protocol::FetchPrekeysRequest>(seen.body))
                .mailbox,
            "prekeys:dev-1");
    }
    // Read before the branch because both outcomes depend on it: a failed call must leave no row,
    // and a successful one must store the session it returned.
    auto row = MUST(store::get_crypto_session(fresh.a.db(), "bob", "dev-1"));
    if (c.error) {
      ASSERT_FALSE(session);
      EXPECT_EQ(debug(session.error()), c.error);
      EXPECT_FALSE(row);
      continue;
    }
    ASSERT_TRUE(session) << debug(session.error());
    ASSERT_TRUE(row);
    EXPECT_EQ(row->session_id, session->session_id());
    EXPECT_EQ(row->trust_state, "Unverified");
    // The device decrypts on the listed signed prekey, whatever the relays answered.
    auto message = MUST(session->try_encrypt(messenger_crypto::PlainMessage("to the device")));
    // Device 0 opens the message even in the case where the relay answered with device 1's bundle,
    // so the fetched identity did not replace the listed one.
    auto first =
        fresh.devices[0].identity.accept_inbound_first(message, fresh.a.own().curve25519_b64());
    EXPECT_TRUE(first.has_value());
  }
}

}  // namespace
