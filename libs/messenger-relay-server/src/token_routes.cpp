// Blind-token issuance: the issuer's public key, and blind signatures for a registered identity
// proved through the chain gateway (or for anything, on a development relay without a gateway).
// Signing and gateway requests run on the routes' own pool; the store lock is held only for the
// issuance quota.

#include "base/encoding.h"
#include "base/utf8.h"
#include "messenger_registration/commitment.h"
#include "messenger_registration/token_issue.h"
#include "messenger_relay_protocol/tokens.h"
#include "messenger_relay_server/env.h"
#include "messenger_relay_server/object_routes.h"
#include "messenger_relay_server/task_pool.h"

namespace messenger_relay_server {

namespace {

using http::server::Request;
using http::server::Response;

// Counted per commitment, so the limit follows the registration and not the connection a request
// came by.
constexpr uint32_t kIssueQuotaPerCommitment = 50;
// A job waiting for the gateway occupies its thread, so two slow gateway checks hold up the other
// token requests, the public key included.
constexpr unsigned kTokenPoolThreads = 2;

constexpr const char* kNoIssuer =
    "no blind-token issuer key configured (set TAVRIN_RELAY_TOKEN_KEY)";
constexpr const char* kGatewayDown =
    "gateway unavailable: the registration could not be checked — this is not a refusal of the "
    "registration; retry";
// Sent with 401 as a verdict on the registration, unlike the neighbouring texts, which ask for a
// retry.
constexpr const char* kNotConfirmed = "registration not confirmed on-chain";
constexpr const char* kNotInBlock =
    "registration not yet in a block: the gateway's node holds the transaction in its mempool — "
    "this is not a refusal of the registration; retry after the next block";
constexpr const char* kIndexBehind =
    "gateway's index does not list this registration: the tombstone check could not be made — "
    "this is not a refusal of the registration; retry once the gateway's index has caught up";

// `blinded` is the raw request body on a development relay and the blind_msg field otherwise. A
// message the issuer cannot sign is answered as the client's error, with 400.
Response signed_answer(const messenger_tokens::Issuer& issuer, base::ByteView blinded) {
  auto signature = issuer.blind_sign(blinded);
  if (!signature) return Response::empty(400);
  return Response::with_body(200, "application/octet-stream",
                             std::string(base::as_text(*signature)));
}

// Both letter cases pass, which is why transaction ids are lowered before they are compared later
// on.
bool is_hex64(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Unavailable leaves the switch for the shared ending, which also covers a value outside the enum.
// The two pin faults name the variable to mend.
Response open_refusal(GatewayOpenFault fault) {
  switch (fault) {
    case GatewayOpenFault::PinUnparsable:
      return Response::text(502, "gateway pin does not parse (TAVRIN_RELAY_GATEWAY_SPKI)");
    case GatewayOpenFault::NotPinned:
      return Response::text(502, "gateway not pinned (set TAVRIN_RELAY_GATEWAY_SPKI)");
    case GatewayOpenFault::Unavailable:
      break;
  }
  return Response::text(502, "gateway unavailable");
}

// The status tells the client what to do: 401 is a verdict on the registration, 503 means wait for
// a block, 502 means that the gateway gave no verdict.
Response proof_refusal(ProofFault fault) {
  switch (fault) {
    case ProofFault::NotConfirmed:
      return Response::text(401, kNotConfirmed);
    case ProofFault::NotInBlock:
      return Response::text(503, kNotInBlock);
    case ProofFault::Unavailable:
      break;
  }
  return Response::text(502, kGatewayDown);
}

// The checks of a normal-mode request, in order. The identity's signature is checked before
// any gateway is asked, so a forged request costs the gateway nothing.
Response issue_for_registration(const RelayServices& services, SharedStore& store,
                                const messenger_tokens::Issuer& issuer, const std::string& url,
                                const Request& request) {
  auto parsed = wire_json::from_json<messenger_relay_protocol::IssueTokenRequest>(
      std::string_view(request.body));
  if (!parsed) return Response::text(400, "expected IssueTokenRequest json");
  const auto& ask = *parsed;
  if (!messenger_registration::record::verify_token_issue(ask.identity_pubkey, ask.blind_msg,
                                                          ask.sig)) {
    return Response::text(401, "invalid identity signature");
  }
  if (!services.gateway) return open_refusal(GatewayOpenFault::Unavailable);
  auto gateway = services.gateway(url);
  if (!gateway) return open_refusal(gateway.error());
  // Checked before the gateway is asked: text that is not 64 hex digits cannot name a transaction,
  // so it gets the same answer as an unconfirmed one.
  if (!is_hex64(ask.txid)) return Response::text(401, kNotConfirmed);
  auto record = (*gateway)->prove_registration(ask.txid);
  if (!record) return proof_refusal(record.error());
  if (record->kind != 1 && record->kind != 2) {
    return Response::text(401, "not a registration commitment");
  }
  // Recomputed from the key that signed the request. Without this comparison a caller could sign
  // with a key of their own and cite somebody else's registration.
  auto commitment = messenger_registration::record::identity_commitment(ask.identity_pubkey,
                                                                        ask.salt, 1, ask.layer_id);
  if (commitment != record->commitment) {
    return Response::text(401, "commitment does not bind to this identity");
  }
  // The proof shows that the registration was made, not that it still holds; only this lookup
  // reveals a later tombstone.
  auto hits = (*gateway)->lookup_commitment(base::to_hex(commitment));
  if (!hits) return Response::text(502, "gateway unavailable (tombstone check)");
  bool listed = false;
  // The loop does not stop at the matching transaction, because a tombstone may stand anywhere in
  // the list and overrides it. The match ignores case and takes part of a word, so "Tombstone"
  // counts.
  for (const auto& hit : *hits) {
    if (base::ascii_lower(hit.kind).find("tomb") != std::string::npos) {
      return Response::text(401, "registration deactivated (tombstone)");
    }
    listed = listed || base::ascii_lower(hit.txid) == base::ascii_lower(ask.txid);
  }
  // A list without this transaction, an empty one included, proves nothing about tombstones, so
  // the answer is to retry and not to sign.
  if (!listed) return Response::text(503, kIndexBehind);
  // The quota comes after the other checks, so requests they refuse do not use it up. The lock is
  // not held during the gateway calls above or the signing below.
  auto granted = store.locked([&](RelayStore& locked) {
    return locked.try_issue_quota(commitment, kIssueQuotaPerCommitment, store_now());
  });
  // Two layers: an empty result is a store failure, while a result of false means the quota is
  // spent.
  if (!granted) return Response::empty(500);
  if (!*granted) return Response::text(429, "issuance quota reached");
  return signed_answer(issuer, ask.blind_msg);
}

// A configured gateway URL always leads to the registration checks, even with
// TAVRIN_RELAY_TOKEN_ISSUE=1. Without a URL, only the exact value "1" permits signing without
// proof; "true" gets 403.
Response tokens_issue(const RelayServices& services, SharedStore& store, const Request& request) {
  if (!services.issuer) return Response::text(503, kNoIssuer);
  auto url = env_nonempty("TAVRIN_RELAY_GATEWAY_URL");
  if (!url) {
    if (env_text("TAVRIN_RELAY_TOKEN_ISSUE") != std::optional<std::string>("1")) {
      return Response::text(403, "token issuance gate not configured");
    }
    return signed_answer(*services.issuer, base::as_bytes(request.body));
  }
  return issue_for_registration(services, store, *services.issuer, *url, request);
}

Response tokens_pubkey(const RelayServices& services) {
  if (!services.issuer) return Response::text(503, kNoIssuer);
  auto der = services.issuer->public_der();
  if (!der) return Response::empty(500);
  return Response::with_body(200, "application/octet-stream", std::string(base::as_text(*der)));
}

// What the two handlers share. Jobs hold a plain pointer to it: the pool, declared last, is
// joined before the services and the store it runs on are gone.
struct TokenRoutes {
  TokenRoutes(std::shared_ptr<const RelayServices> services, StoreHandle store)
      : services(std::move(services)), store(std::move(store)) {}
  template <class F>
  void run(F&& job) {
    pool.post(std::forward<F>(job));
  }

  std::shared_ptr<const RelayServices> services;
  StoreHandle store;
  TaskPool pool{kTokenPoolThreads};
};

}  // namespace

// Must use the same two conditions as tokens_issue, or its report would differ from what the route
// does.
bool dev_token_issuance_enabled() {
  return !env_nonempty("TAVRIN_RELAY_GATEWAY_URL") &&
         env_text("TAVRIN_RELAY_TOKEN_ISSUE") == std::optional<std::string>("1");
}

void add_token_routes(http::server::Router& router, const RelayState& state) {
  // The handlers share ownership, so the pool lives as long as the routes do.
  auto routes = std::make_shared<TokenRoutes>(state.services, state.store);
  router
      .route("GET", "/v1/tokens/pubkey",
             [routes](Request, http::server::Responder reply) {
               // The job gets the plain pointer: if it held the last shared one, the pool would be
               // destroyed, and joined, on one of its own threads.
               routes->run([routes = routes.get(), reply = std::move(reply)]() mutable {
                 std::move(reply).send(tokens_pubkey(*routes->services));
               });
             })
      .route("POST", "/v1/tokens/issue", [routes](Request request, http::server::Responder reply) {
        // The request is moved into the job, because the handler returns before the job has run.
        routes->run([routes = routes.get(), request = std::move(request),
                     reply = std::move(reply)]() mutable {
          std::move(reply).send(tokens_issue(*routes->services, *routes->store, request));
        });
      });
}

}  // namespace messenger_relay_server
