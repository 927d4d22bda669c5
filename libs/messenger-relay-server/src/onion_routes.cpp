#include "messenger_relay_server/onion_routes.h"

#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "json/codec.h"
#include "mail_route_frame.h"
#include "messenger_relay_protocol/mailbox.h"
#include "messenger_relay_server/counters.h"
#include "messenger_relay_server/env.h"
#include "messenger_relay_server/forward_policy.h"
#include "messenger_relay_server/json_body.h"
#include "messenger_relay_server/object_routes.h"
#include "messenger_relay_server/peer_relay_client.h"
#include "messenger_relay_server/relay_error.h"
#include "messenger_relay_server/relay_keys.h"
#include "messenger_relay_server/task_pool.h"

namespace messenger_relay_server {

namespace {

namespace proto = messenger_relay_protocol;
using http::server::Request;
using http::server::Response;
using messenger_relay_client::RelayClient;

// Each waiting hop holds one thread until its successor answers (15 s at most directly).
constexpr unsigned kOnionPoolThreads = 8;
constexpr size_t kSenderBlindTokenSize = 16;

// What both handlers share. Jobs hold a plain pointer to it: the pool, declared last, is
// joined before the state it runs on is gone.
struct OnionRoutes {
  explicit OnionRoutes(RelayState state) : state(std::move(state)) {}
  template <class F>
  void run(F&& job) {
    pool.post(std::forward<F>(job));
  }

  RelayState state;
  TaskPool pool{kOnionPoolThreads};
};

// The relay's onion key, looked up (or made) under the store lock, used outside it.
std::optional<core_crypto::device_pairing::PairingKey> onion_key(SharedStore& store) {
  return store.locked([](RelayStore& locked) { return relay_onion_key(locked); });
}

// The client for a peeled next hop, or the answer that refuses it: 400 for an address that is
// not UTF-8, 403 for a hop the policy refuses, 429 past the rate limit, 502 without a client.
base::Result<RelayClient, Response> next_hop_client(const RelayServices& services,
                                                    const PeeledForward& forward,
                                                    std::atomic<uint64_t>& refused) {
  std::string_view next = base::as_text(forward.next_hop);
  if (!valid_utf8(next)) return base::fail(Response::empty(400));
  auto target = forward_allowed(next, env_flag("TAVRIN_RELAY_FORWARD_ALLOW_LOOPBACK"),
                                *forward_hops(services.replicas));
  if (!target) {
    refused.fetch_add(1);
    return base::fail(Response::empty(403));
  }
  if (!forward_rate_ok()) return base::fail(Response::empty(429));
  auto proxy = env_text("TAVRIN_RELAY_ONION_PROXY");
  std::optional<std::string_view> proxy_view;
  if (proxy) proxy_view = *proxy;
  auto client = peer_relay_client(target->base, proxy_view, target->pin);
  if (!client) return base::fail(Response::empty(502));
  return std::move(client).value();
}

// The last hop of an onion enqueue: the envelope goes into this relay's store.
Response store_onion_envelope(const OnionRoutes& routes, base::ByteView payload) {
  auto parsed = wire_json::from_json<proto::EnqueueRequest>(payload);
  if (!parsed) return Response::empty(400);
  if (parsed->sender_blind_token.size() != kSenderBlindTokenSize) return err(RelayError::Malformed);
  auto token = contact_token(*parsed, routes.state.services->issuer.get());
  int64_t now = arrival_now();
  auto stored = routes.state.store->locked([&](RelayStore& store) {
    return store.enqueue_with_contact_gate(parsed->envelope, parsed->sender_blind_token,
                                           parsed->invite_token, token, now);
  });
  if (!stored) return Response::empty(502);
  return Response::empty(200);
}

Response onion_forward(const OnionRoutes& routes, const proto::OnionForwardRequest& request) {
  if (request.ttl == 0) return Response::empty(502);
  auto key = onion_key(*routes.state.store);
  if (!key) return Response::empty(502);
  auto peeled = peel(*key, request.packet);
  key.reset();
  if (!peeled) return Response::empty(400);
  if (auto* terminal = std::get_if<PeeledTerminal>(&*peeled))
    return store_onion_envelope(routes, terminal->payload);
  const auto& forward = std::get<PeeledForward>(*peeled);
  auto client = next_hop_client(*routes.state.services, forward, counters().onion_forward_refused);
  if (!client) return std::move(client).error();
  auto sent = client->forward_onion({forward.inner, uint8_t(request.ttl - 1)});
  if (!sent) return Response::empty(502);
  counters().onion_forwarded.fetch_add(1);
  return Response::empty(200);
}

Response onion_poll(const OnionRoutes& routes, const proto::OnionForwardRequest& request) {
  // A spent hop budget is refused as on the one-way route, never answered as a success.
  if (request.ttl == 0) return Response::empty(502);
  auto key = onion_key(*routes.state.store);
  if (!key) return Response::empty(500);
  auto peeled = peel_keep_secret(*key, request.packet);
  key.reset();
  if (!peeled) return Response::empty(400);
  if (auto* terminal = std::get_if<PeeledTerminal>(&peeled->peeled)) {
    auto parsed = parse_onion_terminal(terminal->payload);
    if (!parsed) return Response::empty(400);
    return run_onion_terminal(*routes.state.store, peeled->reply_secret, *parsed);
  }
  const auto& forward = std::get<PeeledForward>(peeled->peeled);
  auto client =
      next_hop_client(*routes.state.services, forward, counters().onion_poll_forward_refused);
  if (!client) return std::move(client).error();
  auto body = client->onion_poll({forward.inner, uint8_t(request.ttl - 1)});
  if (!body) return Response::empty(502);
  auto answer = sealed_reply(peeled->reply_secret, *body);
  if (answer.status == 200) counters().onion_poll_forwarded.fetch_add(1);
  return answer;
}

template <Response (*Route)(const OnionRoutes&, const proto::OnionForwardRequest&)>
http::server::Handler onion_handler(std::shared_ptr<OnionRoutes> routes) {
  return [routes](Request request, http::server::Responder reply) {
    auto parsed = json_body<proto::OnionForwardRequest>(request);
    if (!parsed) return std::move(reply).send(std::move(parsed).error());
    routes->run(
        [routes = routes.get(), body = std::move(parsed).value(),
         reply = std::move(reply)]() mutable { std::move(reply).send(Route(*routes, body)); });
  };
}

}  // namespace

void add_onion_routes(http::server::Router& router, const RelayState& state) {
  auto routes = std::make_shared<OnionRoutes>(state);
  router.route("POST", "/v1/onion/forward", onion_handler<onion_forward>(routes))
      .route("POST", "/v1/onion/poll", onion_handler<onion_poll>(routes));
}

}  // namespace messenger_relay_server
