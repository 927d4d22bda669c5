/*
 * Assembles the relay's HTTP surface: the server's body limits and the router that the route
 * groups fill in. One RelayState, holding the store handle and the services, is passed to the
 * groups, so their handlers work on the same store.
 */
#include "messenger_relay_server/routes.h"

#include "json/codec.h"
#include "messenger_relay_server/admin.h"
#include "messenger_relay_server/env.h"
#include "messenger_relay_server/mail_routes.h"
#include "messenger_relay_server/object_routes.h"
#include "messenger_relay_server/onion_routes.h"
#include "messenger_relay_server/relay_error.h"

namespace messenger_relay_server {

namespace {

using http::server::Request;
using http::server::Response;

// The admin check comes before the counting, so a refused caller costs no statistics query.
Response admin_stats(const SharedStore& shared, RelayStore& store, const Request& request) {
  if (auto refusal = admin_deny(store, shared.admin_token_held(), request)) return *refusal;
  auto stats = store.admin_stats();
  if (!stats) return err(RelayError::Internal);
  return json_answer(wire_json::to_json(*stats));
}

}  // namespace

http::server::ServerOptions relay_server_options() {
  http::server::ServerOptions options;
  options.body_limit = kBodyLimit;
  options.body_too_large_text = std::string(kBodyTooLargeText);
  // An unset, unreadable or zero budget keeps the server's own default.
  if (auto budget = env_u64("TAVRIN_RELAY_BUFFERED_BODY_BYTES"); budget && *budget > 0) {
    options.buffered_body_budget = *budget;
  }
  options.busy_body = R"({"error":"relay busy"})";
  return options;
}

// Without an answer the client gets the `lost` error, so the responder is used up either way.
void send_committed(http::server::Responder reply, std::optional<Response> answer,
                    RelayError lost) {
  std::move(reply).send(answer ? std::move(*answer) : err(lost));
}

// Asks nothing of the store, so "ok" says only that the server answers.
Response health() {
  return json_answer(R"({"payouts":false,"service":"tavrin-relay","status":"ok"})");
}

std::shared_ptr<http::server::Router> route_table(StoreHandle store, RelayServices services) {
  // The services become shared and const here, since handlers outlive this call.
  RelayState state{std::move(store), std::make_shared<const RelayServices>(std::move(services))};
  auto router = std::make_shared<http::server::Router>();
  router->route("GET", "/health", http::server::immediate([](const Request&) { return health(); }));
  add_info_routes(*router, state);
  add_mail_routes(*router, state);
  add_prekey_routes(*router, state);
  router->route("GET", "/v1/admin/stats", on_store(state.store, admin_stats));
  add_invite_routes(*router, state);
  add_blob_routes(*router, state);
  add_group_relay_routes(*router, state);
  add_token_routes(*router, state);
  add_onion_routes(*router, state);
  return router;
}

}  // namespace messenger_relay_server
