// The mail routes in process: the durable enqueue without an identity key, the legacy sender
// flag, and tokens that do not verify against a mailbox that demands one.
#include <gtest/gtest.h>

#include "json/codec.h"
#include "messenger_relay_protocol/mailbox.h"
#include "messenger_relay_server/testing/env_guard.h"
#include "messenger_tokens/issuer.h"
#include "object_fixture.h"

namespace messenger_relay_server {
namespace {

using http::server::Response;
namespace proto = messenger_relay_protocol;

// Opens a fresh in-memory store with one mailbox, kMailbox, owned by kOwner. Calls share no
// envelopes, so a test can send the same envelope id to two stores. The token demand is switched
// on after the registration and under the same owner key.
StoreHandle mail_store(bool require_token = false) {
  messenger_relay_store::RelayStoreLimits limits;
  limits.max_envelope_bytes = 65536;
  limits.max_mailbox_bytes = 1 << 20;
  limits.max_envelopes_per_mailbox = 100;
  limits.message_ttl_secs = 3600;
  limits.max_upload_bytes_per_sender_window = 1 << 20;
  limits.rate_limit_window_secs = 3600;
  auto opened = messenger_relay_store::RelayStore::open_in_memory(
      limits, messenger_relay_store::RelayMode::Public);
  EXPECT_TRUE(opened.has_value());
  auto store = shared(std::move(opened).value(), false);
  store->locked([&](RelayStore& locked) {
    EXPECT_TRUE(locked.register_mailbox(kMailbox, kOwner, 1'800'000'000));
    if (require_token) {
      EXPECT_TRUE(locked.set_mailbox_require_token(kMailbox, kOwner, true));
    }
  });
  return store;
}

// The id also supplies the nonce bytes, so requests with different ids differ in both. The sender
// token is the same 16 bytes in each request, and no enqueue token is set; tests add what they
// need to the returned request.
proto::EnqueueRequest unblinded_enqueue_request(std::string id) {
  proto::EnqueueRequest request;
  request.envelope.header.protocol_version = 3;
  request.envelope.header.envelope_id = id;
  request.envelope.header.recipient_mailbox = std::string(kMailbox);
  request.envelope.header.nonce = base::to_bytes(id);
  request.envelope.header.ttl_secs = 600;
  request.envelope.payload.sealed_blob = {1, 2, 3};
  request.sender_blind_token.assign(16, 9);
  return request;
}

// Counts envelopes through the poll route, as a client would see them, without reaching into the
// store. A body that does not parse counts as 0, so the status check above it is what tells a
// refused poll from an empty mailbox.
size_t held(const http::server::Router& router) {
  proto::PollRequest poll{std::string(kMailbox), kOwner, {}, 100};
  Response answer = post_json(router, "/v1/mailbox/poll", wire_json::to_json(poll));
  EXPECT_EQ(answer.status, 200u);
  auto envelopes = wire_json::from_json<std::vector<proto::Envelope>>(answer.body);
  return envelopes ? envelopes->size() : 0;
}

// The router gets a store and no services, hence no identity key. The refused request and the
// accepted one carry the same id, e1: the count goes from 0 after the 500 to 1 after the 202, so
// the failed attempt left nothing behind that blocks the second.
TEST(RelayServerMail, DurableEnqueueWithoutAnIdentityKeyStoresNothing) {
  auto router = route_table(mail_store());
  Response durable = post_json(*router, "/v1/mailbox/enqueue_v2",
                               wire_json::to_json(unblinded_enqueue_request("e1")));
  EXPECT_EQ(durable.status, 500u);
  EXPECT_EQ(durable.body, R"({"error":"internal relay error"})");
  EXPECT_EQ(held(*router), 0u);
  // The first version needs no key.
  EXPECT_EQ(
      post_json(*router, "/v1/mailbox/enqueue", wire_json::to_json(unblinded_enqueue_request("e1")))
          .status,
      202u);
  EXPECT_EQ(held(*router), 1u);
}

// Just the exact texts true and 1 turn the flag on. Case matters and blanks are not trimmed, so
// TRUE and a 1 with a leading space are refused like an unset flag.
TEST(RelayServerMail, LegacySenderNeedsTheDevelopmentFlag) {
  struct Case {
    const char* flag;  // nullptr: unset
    unsigned status;
  };
  const Case cases[] = {{nullptr, 400}, {"TRUE", 400}, {"yes", 400},
                        {" 1", 400},    {"true", 202}, {"1", 202}};
  int n = 0;
  for (const auto& item : cases) {
    // A guard for each row keeps its flag from reaching the next one. The flag is set before the
    // router is built, so it is in place both then and when the request is handled.
    EnvGuard env;
    if (item.flag) env.set("TAVRIN_RELAY_DEV_LEGACY_SENDER", item.flag);
    auto router = route_table(mail_store());
    auto request = unblinded_enqueue_request("legacy-" + std::to_string(n++));
    request.legacy_sender_id = "anything";
    // The legacy check comes before the version check.
    if (item.status == 400) request.envelope.header.protocol_version = 2;
    Response answer = post_json(*router, "/v1/mailbox/enqueue", wire_json::to_json(request));
    EXPECT_EQ(answer.status, item.status) << (item.flag ? item.flag : "(unset)");
    if (item.status == 400) {
      EXPECT_EQ(answer.body, R"({"error":"malformed request"})");
    }
  }
}

// The forged token has filled fields and a signature of 256 equal bytes. A mailbox that demands a
// token answers 401 with the same body whether or not the relay has an issuer to verify with, so a
// missing issuer does not waive the demand. A mailbox without the demand accepts the same request
// with 202, bad token included.
TEST(RelayServerMail, TokenThatDoesNotVerifyOpensNoMailboxThatDemandsOne) {
  auto generated = messenger_tokens::Issuer::generate();
  ASSERT_TRUE(generated.has_value());
  auto issuer = std::make_shared<const messenger_tokens::Issuer>(std::move(generated).value());
  auto forged = [] {
    auto request = unblinded_enqueue_request("forged");
    proto::EnqueueToken token;
    token.nonce.assign(32, 5);
    token.randomizer = std::array<uint8_t, 32>{};
    token.sig.assign(256, 7);
    request.token = token;
    return wire_json::to_json(request);
  };
  for (bool with_issuer : {false, true}) {
    RelayServices services;
    if (with_issuer) services.issuer = issuer;
    // The two routers get separate stores, so the repeated envelope id cannot influence the second
    // answer.
    auto demanding = route_table(mail_store(true), services);
    Response refused = post_json(*demanding, "/v1/mailbox/enqueue", forged());
    EXPECT_EQ(refused.status, 401u) << with_issuer;
    EXPECT_EQ(refused.body, R"({"error":"first-contact token required"})");
    auto open = route_table(mail_store(false), services);
    EXPECT_EQ(post_json(*open, "/v1/mailbox/enqueue", forged()).status, 202u) << with_issuer;
  }
}

}  // namespace
}  // namespace messenger_relay_server
