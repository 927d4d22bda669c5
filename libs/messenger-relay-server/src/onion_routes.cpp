#include "messenger_relay_server/onion_routes.h"

#include <memory>
#include <string>
#include <utility>

#include "json/codec.h"
#include "json/reader.h"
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
using Terminal = proto::OnionTerminalRequest;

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
  std::vector<AcceptedPeer> peers;
  if (services.replicas.accepted_peers) peers = services.replicas.accepted_peers();
  auto target = forward_allowed(next, env_flag("TAVRIN_RELAY_FORWARD_ALLOW_LOOPBACK"),
                                forward_allowlist(peers));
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
  int64_t now = store_now();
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

// A store call's answer at the last hop: its refusal as the relay's error answer, unsealed, or
// its reply plaintext sealed for the way back.
template <class T>
Response sealed_or_refused(const ReplySecret& secret, const base::Result<T, RelayError>& done,
                           auto&& plaintext) {
  if (!done) return err(done.error());
  return sealed_reply(secret, base::as_bytes(std::string_view(plaintext(*done))));
}

Response run_terminal(SharedStore& shared, const ReplySecret& secret,
                      const proto::TerminalPayload& terminal) {
  int64_t now = store_now();
  auto locked = [&](auto&& work) { return shared.locked(work); };
  return std::visit(
      [&](const auto& request) -> Response {
        using R = std::decay_t<decltype(request)>;
        if constexpr (std::is_same_v<R, Terminal::Poll>) {
          std::optional<std::string_view> cursor;
          if (terminal.poll_cursor) cursor = *terminal.poll_cursor;
          auto page = locked([&](RelayStore& store) {
            return store.poll_page_after(request.mailbox,
                                         poll_credential(request.owner_token, request.read_token),
                                         request.max, cursor, now);
          });
          return sealed_or_refused(secret, page, [](const auto& p) { return p.json; });
        } else if constexpr (std::is_same_v<R, Terminal::PrekeyBundle>) {
          auto fetched = locked([&](RelayStore& store) {
            return store.fetch_prekeys(request.mailbox, request.requester_id, now);
          });
          return sealed_or_refused(secret, fetched,
                                   [](const auto& v) { return wire_json::to_json(v); });
        } else if constexpr (std::is_same_v<R, Terminal::Invite>) {
          auto invite =
              locked([&](RelayStore& store) { return store.get_invite(request.invite_id, now); });
          if (!invite) return err(invite.error());
          if (!*invite) return err(RelayError::NotFound);
          return sealed_reply(secret, **invite);
        } else if constexpr (std::is_same_v<R, Terminal::PublishPrekeys>) {
          auto published = locked([&](RelayStore& store) {
            return store.publish_prekeys(request.bundle, request.owner_token, now);
          });
          if (!published) return err(published.error());
          return sealed_reply(secret, base::as_bytes(wire_json::to_json(published_prekeys_body())));
        } else if constexpr (std::is_same_v<R, Terminal::PublishInvite>) {
          auto grant = locked([&](RelayStore& store) {
            return store.put_invite(request.invite_id, request.blob, request.ttl_secs,
                                    request.max_uses, now);
          });
          return sealed_or_refused(secret, grant, [](const auto& g) {
            return wire_json::to_json(
                proto::InvitePutResponse{true, int64_t(g.ttl_secs), int64_t(g.uses), g.expires_at});
          });
        } else {
          auto acked = locked([&](RelayStore& store) {
            return store.ack(request.mailbox, request.owner_token, request.envelope_ids, now);
          });
          return sealed_or_refused(secret, acked, [](uint32_t count) {
            return wire_json::to_json(proto::AckResponse{count});
          });
        }
      },
      terminal.request.value);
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
    return run_terminal(*routes.state.store, peeled->reply_secret, *parsed);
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

// Whether the payload is a JSON object with a "kind" member; reading stops there.
bool has_kind_member(base::ByteView payload) {
  wire_json::Reader reader(base::as_text(payload));
  if (!reader.begin_object()) return false;
  std::string_view key;
  while (true) {
    auto more = reader.next_member(key);
    if (!more || !*more) return false;
    if (key == Terminal::kTagKey) return true;
    if (!reader.skip_value()) return false;
  }
}

}  // namespace

std::optional<proto::TerminalPayload> parse_onion_terminal(base::ByteView payload) {
  if (has_kind_member(payload) && !wire_json::from_json<Terminal>(payload)) return std::nullopt;
  auto read = proto::read_terminal_payload(payload);
  if (!read) return std::nullopt;
  return std::move(read).value();
}

Response sealed_reply(const ReplySecret& reply_secret, base::ByteView plaintext) {
  auto sealed = seal_reply(reply_secret, plaintext);
  if (!sealed) return Response::empty(500);
  return octet_stream(*sealed);
}

void add_onion_routes(http::server::Router& router, const RelayState& state) {
  auto routes = std::make_shared<OnionRoutes>(state);
  router.route("POST", "/v1/onion/forward", onion_handler<onion_forward>(routes))
      .route("POST", "/v1/onion/poll", onion_handler<onion_poll>(routes));
}

}  // namespace messenger_relay_server
