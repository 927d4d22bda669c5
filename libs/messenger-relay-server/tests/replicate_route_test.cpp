// POST /v1/internal/replicate in process: copies from an allowed, correctly signed peer are
// stored once and wake the mailbox's long polls; untrusted, expired and acknowledged copies are
// not stored.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "json/codec.h"
#include "messenger_relay_protocol/mailbox.h"
#include "messenger_relay_server/env.h"
#include "messenger_relay_server/replication.h"
#include "messenger_relay_server/routes.h"
#include "messenger_relay_server/testing/env_guard.h"
#include "object_fixture.h"

namespace messenger_relay_server {
namespace {

using http::server::Response;
namespace proto = messenger_relay_protocol;
using namespace std::chrono_literals;

// Gives each test a relay of its own in memory, with kMailbox registered to kOwner and keys 7 and
// 8 on the allowlist. A test signs a copy with copy_of, posts it with send, then uses held to
// count what the owner's poll returns.
class ReplicateRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("TAVRIN_RELAY_REPLICA_ALLOWLIST", hex_lower(filled_key(7).public_key_bytes()) + "," +
                                                   hex_lower(filled_key(8).public_key_bytes()));
    messenger_relay_store::RelayStoreLimits limits;
    limits.max_envelope_bytes = 65536;
    limits.max_mailbox_bytes = 1 << 20;
    limits.max_envelopes_per_mailbox = 100;
    limits.message_ttl_secs = 3600;
    auto opened = messenger_relay_store::RelayStore::open_in_memory(
        limits, messenger_relay_store::RelayMode::Public);
    // A failed open ends SetUp here, and gtest then skips the test body, so no test runs with a
    // null store_ or router_.
    ASSERT_TRUE(opened.has_value());
    store_ = shared(std::move(opened).value(), false);
    store_->locked([&](RelayStore& locked) {
      EXPECT_TRUE(locked.register_mailbox(kMailbox, kOwner, int64_t(now_secs())));
    });
    router_ = route_table(store_);
  }

  // The id is copied into the header, not moved, because base::to_bytes reads it again later in
  // the same list.
  static proto::Envelope envelope(std::string id, std::string mailbox = std::string(kMailbox)) {
    proto::Envelope e;
    e.header = {3, 0, id, std::move(mailbox), base::to_bytes(id), 1024, 600};
    e.payload.sealed_blob = {1, 2, 3};
    return e;
  }

  // The sum is signed so that ahead may be negative: -1 puts the expiry hint one second in the
  // past.
  static ReplicateRequest copy_of(proto::Envelope e, uint8_t key = 7, int64_t ahead = 600) {
    return signed_replicate(e, uint64_t(int64_t(now_secs()) + ahead), filled_key(key));
  }

  Response send(const ReplicateRequest& request) {
    return call(*router_, with_body("POST", "/v1/internal/replicate", wire_json::to_json(request),
                                    {{"content-type", "application/json"}}));
  }

  Response poll(uint64_t wait_ms = 0) {
    proto::PollRequest poll{std::string(kMailbox), kOwner, {}, 100};
    return call(*router_, with_body("POST", "/v1/mailbox/poll", wire_json::to_json(poll),
                                    {{"content-type", "application/json"},
                                     {"x-wait-ms", std::to_string(wait_ms)}}));
  }

  // Polling removes nothing, so a test can count again as the mailbox grows. An unreadable page
  // records a failure before 0 is returned, so it cannot pass for an empty mailbox.
  size_t held() {
    auto page = wire_json::from_json<std::vector<proto::Envelope>>(std::string_view(poll().body));
    EXPECT_TRUE(page.has_value());
    return page ? page->size() : 0;
  }

  EnvGuard env_;
  StoreHandle store_;
  std::shared_ptr<http::server::Router> router_;
};

// The repeat is the very same signed request, and it is answered 200, not with an error: a peer
// that resends can count the copy as delivered.
TEST_F(ReplicateRoute, StoresOnceThenAnswersDuplicate) {
  auto request = copy_of(envelope("e1"));
  Response first = send(request);
  EXPECT_EQ(first.status, 200u);
  EXPECT_EQ(first.body, R"({"stored":true,"duplicate":false})");
  Response again = send(request);
  EXPECT_EQ(again.status, 200u);
  EXPECT_EQ(again.body, R"({"stored":false,"duplicate":true})");
  EXPECT_EQ(held(), 1u);
  // The second key on the allowlist is as good as the first.
  EXPECT_EQ(send(copy_of(envelope("e2"), 8)).status, 200u);
  EXPECT_EQ(held(), 2u);
}

// All four faults get one status and one body, so the answer does not tell the sender which check
// failed. Each copy has its own id, so the zero count at the end covers them all.
TEST_F(ReplicateRoute, UntrustedCopiesAreRefusedAlike) {
  struct Case {
    const char* name;
    ReplicateRequest request;
  } cases[] = {
      {"key not on the allowlist", copy_of(envelope("u1"), 9)},
      {"bad signature",
       [] {
         // The blob byte is flipped after signing, so the signature still covers the old blob
         // while the key itself stays on the allowlist.
         auto r = copy_of(envelope("u2"));
         r.envelope.payload.sealed_blob[0] ^= 1;
         return r;
       }()},
      {"31-byte key",
       [] {
         auto r = copy_of(envelope("u3"));
         r.peer_pubkey.pop_back();
         return r;
       }()},
      {"empty key",
       [] {
         auto r = copy_of(envelope("u4"));
         r.peer_pubkey.clear();
         return r;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Response answer = send(c.request);
    EXPECT_EQ(answer.status, 403u);
    EXPECT_EQ(answer.body, R"({"error":"unauthorized"})");
  }
  EXPECT_EQ(held(), 0u);
}

// The variable is unset after SetUp has built the router. A list frozen at construction would
// still hold key 7 and answer 200.
TEST_F(ReplicateRoute, NoAllowlistRefusesEveryCopy) {
  env_.unset("TAVRIN_RELAY_REPLICA_ALLOWLIST");
  EXPECT_EQ(send(copy_of(envelope("n1"))).status, 403u);
}

TEST_F(ReplicateRoute, ExpiredAndAcknowledgedCopiesAreNotStoredAgain) {
  Response expired = send(copy_of(envelope("x1"), 7, -1));
  EXPECT_EQ(expired.status, 410u);
  EXPECT_EQ(expired.body, R"({"error":"expired"})");
  EXPECT_EQ(held(), 0u);

  auto request = copy_of(envelope("x2"));
  ASSERT_EQ(send(request).status, 200u);
  proto::AckRequest ack{std::string(kMailbox), kOwner, {"x2"}};
  ASSERT_EQ(call(*router_, with_body("POST", "/v1/mailbox/ack", wire_json::to_json(ack),
                                     {{"content-type", "application/json"}}))
                .status,
            200u);
  // The acknowledged id is still remembered: the same request counts as a duplicate although the
  // mailbox is now empty, so a late copy cannot bring back a message its owner has finished with.
  Response late = send(request);
  EXPECT_EQ(late.body, R"({"stored":false,"duplicate":true})");
  EXPECT_EQ(held(), 0u);
}

// Key 7 is allowed and the signature is good, so the 404 comes from the mailbox, which was never
// registered.
TEST_F(ReplicateRoute, UnknownMailboxIsNotFound) {
  Response answer = send(copy_of(envelope("m1", "nobody")));
  EXPECT_EQ(answer.status, 404u);
}

TEST_F(ReplicateRoute, StoredCopyWakesTheMailboxLongPoll) {
  auto started = std::chrono::steady_clock::now();
  // The poll may wait 8 s but the test allows 5 s, so a poll that merely runs out its wait fails.
  // A deferred launch would never report ready.
  auto waiting = std::async(std::launch::async, [this] { return poll(8000); });
  // Gives the poll time to start waiting before the copy arrives.
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(send(copy_of(envelope("w1"))).status, 200u);
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  Response woken = waiting.get();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  auto page = wire_json::from_json<std::vector<proto::Envelope>>(std::string_view(woken.body));
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->size(), 1u);
  EXPECT_EQ((*page)[0].header.envelope_id, "w1");
}

}  // namespace
}  // namespace messenger_relay_server
