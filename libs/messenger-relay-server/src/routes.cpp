#include "messenger_relay_server/routes.h"

#include "json/codec.h"
#include "messenger_relay_server/admin.h"
#include "messenger_relay_server/relay_error.h"

namespace messenger_relay_server {

namespace {

using http::server::Request;
using http::server::Response;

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
  return options;
}

Response health() {
  return json_answer(R"({"payouts":false,"service":"tavrin-relay","status":"ok"})");
}

std::shared_ptr<http::server::Router> route_table(StoreHandle store) {
  RelayState state{std::move(store)};
  auto router = std::make_shared<http::server::Router>();
  router->route("GET", "/health", http::server::immediate([](const Request&) { return health(); }))
      .route("GET", "/v1/admin/stats", on_store(state.store, admin_stats));
  return router;
}

}  // namespace messenger_relay_server
