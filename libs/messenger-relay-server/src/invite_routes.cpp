// Invite slots, the short-lived few-use drop boxes, and the operator's invite tokens.
#include "json/writer.h"
#include "messenger_relay_protocol/admin.h"
#include "messenger_relay_protocol/service.h"
#include "messenger_relay_server/admin.h"
#include "messenger_relay_server/env.h"
#include "messenger_relay_server/json_body.h"
#include "messenger_relay_server/object_routes.h"
#include "messenger_relay_server/relay_error.h"
#include "messenger_relay_server/request_headers.h"

namespace messenger_relay_server {

namespace {

using http::server::Request;
using http::server::Response;
using messenger_relay_protocol::AdminInviteRequest;

Response invite_put(SharedStore&, RelayStore& store, const Request& request) {
  auto invite_id = visible_header(request, "x-invite-id");
  if (!invite_id) return err(RelayError::Malformed);
  // A missing or unreadable lifetime goes to the store as 0, and the store decides what to grant.
  uint64_t ttl = decimal_header(request, "x-invite-ttl").value_or(0);
  // One use when the header gives no number. The UINT32_MAX bound is what keeps the narrowing cast
  // from losing digits.
  auto uses =
      static_cast<uint32_t>(decimal_header(request, "x-invite-uses", UINT32_MAX).value_or(1));
  auto grant = store.put_invite(*invite_id, base::as_bytes(request.body), ttl, uses, arrival_now());
  if (!grant) return err(grant.error());
  // Reports the grant rather than the request, so the client learns the lifetime and uses that
  // actually apply.
  messenger_relay_protocol::InvitePutResponse answer{true, static_cast<int64_t>(grant->ttl_secs),
                                                     grant->uses, grant->expires_at};
  return json_answer(wire_json::to_json(answer));
}

Response invite_get(SharedStore&, RelayStore& store, const Request& request) {
  auto payload = store.get_invite(request.param("invite_id").value_or(""), store_now());
  // Two different outcomes: an error from the store is passed on as it is, while a successful call
  // with no payload becomes NotFound.
  if (!payload) return err(payload.error());
  if (!*payload) return err(RelayError::NotFound);
  return octet_stream(**payload);
}

// one_flag("added", true) answers {"added":true}.
Response one_flag(std::string_view name, bool value) {
  wire_json::Writer w;
  w.begin_object();
  w.key(name);
  w.boolean(value);
  w.end_object();
  return json_answer(w.take());
}

Response admin_invite_add(SharedStore& shared, RelayStore& store, const Request& request,
                          AdminInviteRequest body) {
  // The admin check comes before any look at the token or change to the store; admin_deny gives a
  // ready refusal, or nothing when the request may go on.
  if (auto refusal = admin_deny(store, shared.admin_token_held(), request)) return *refusal;
  // " abc " is stored as "abc", and a token of blanks only is Malformed. admin_invite_remove trims
  // the same way, so either spelling removes it.
  auto token = trim(body.token);
  if (token.empty()) return err(RelayError::Malformed);
  auto added = store.add_invite_token(token, store_now());
  if (!added) return err(added.error());
  return one_flag("added", true);
}

Response admin_invite_list(SharedStore& shared, RelayStore& store, const Request& request) {
  if (auto refusal = admin_deny(store, shared.admin_token_held(), request)) return *refusal;
  auto tokens = store.list_invite_tokens();
  if (!tokens) return err(tokens.error());
  return json_answer(wire_json::to_json(messenger_relay_protocol::AdminInviteList{*tokens}));
}

Response admin_invite_remove(SharedStore& shared, RelayStore& store, const Request& request,
                             AdminInviteRequest body) {
  if (auto refusal = admin_deny(store, shared.admin_token_held(), request)) return *refusal;
  auto removed = store.remove_invite_token(trim(body.token));
  if (!removed) return err(removed.error());
  // A false from the store is still a normal answer, {"removed":false}; only a store failure
  // becomes an error response.
  return one_flag("removed", *removed);
}

}  // namespace

// Adding and removing a token share one path and one body type, and the method alone tells them
// apart. json_body decodes that body as the prepared step, so both handlers receive a finished
// AdminInviteRequest.
void add_invite_routes(http::server::Router& router, const RelayState& state) {
  router
      .route("POST", "/v1/admin/invite",
             on_store_prepared(state.store, json_body<AdminInviteRequest>, admin_invite_add))
      .route("DELETE", "/v1/admin/invite",
             on_store_prepared(state.store, json_body<AdminInviteRequest>, admin_invite_remove))
      .route("GET", "/v1/admin/invite", on_store(state.store, admin_invite_list))
      .route("POST", "/v1/invite", on_store(state.store, invite_put))
      .route("GET", "/v1/invite/{invite_id}", on_store(state.store, invite_get));
}

}  // namespace messenger_relay_server
