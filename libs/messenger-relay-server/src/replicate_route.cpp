// POST /v1/internal/replicate: a peer relay's copy, admitted only from a key on the allowlist
// with a valid signature, stored by the store's writer; a stored copy wakes the mailbox's polls.
#include <string>

#include "json/codec.h"
#include "mail_route_frame.h"
#include "messenger_relay_server/env.h"
#include "messenger_relay_server/object_routes.h"
#include "messenger_relay_server/relay_error.h"
#include "messenger_relay_server/replication.h"

namespace messenger_relay_server {

namespace {

using http::server::Request;
using http::server::Response;
using messenger_relay_protocol::ReplicateResponse;

// The order keeps the signature check for last: a key that is not on the allowlist is turned away
// before any verification work is done for it.
bool trusted(const ReplicateRequest& request, const ReplicaRoster& roster) {
  std::string sender = hex_lower(request.peer_pubkey);
  if (sender.empty()) return false;
  if (!replica_allowed(roster, sender)) return false;
  return verify_replicate_sig(request);
}

}  // namespace

void add_replicate_route(http::server::Router& router, const MailState& mail) {
  router.route("POST", "/v1/internal/replicate",
               [mail](Request request, http::server::Responder reply) {
                 auto parsed = json_body<ReplicateRequest>(request);
                 if (!parsed) return std::move(reply).send(std::move(parsed).error());
                 ReplicateRequest copy = std::move(parsed).value();
                 if (!trusted(copy, mail.services->replicas)) {
                   return std::move(reply).send(err(RelayError::Unauthorized));
                 }
                 // Taken before the write is handed over, so the time the copy waits for the
                 // writer does not shift its arrival.
                 int64_t now = arrival_now();
                 // Copied out first, because the envelope moves into the write callback while the
                 // reply callback still needs the mailbox to wake its polls.
                 std::string mailbox = copy.envelope.header.recipient_mailbox;
                 mail.store->write(
                     [copy = std::move(copy), now](RelayStore& store) {
                       return store.enqueue_replica(copy.envelope, copy.expires_at_hint, now);
                     },
                     [](const auto& held) { return held || !is_store_failure(held.error()); },
                     [waiters = mail.waiters, mailbox = std::move(mailbox),
                      reply = std::move(reply)](auto held, RelayError lost) mutable {
                       // Two failures are told apart: an empty held means the write gave no result
                       // and lost says why, while an error inside held is the store's own answer.
                       if (!held) return std::move(reply).send(err(lost));
                       if (!*held) return std::move(reply).send(err(held->error()));
                       // The store's true means it already had this envelope. A repeat is still
                       // answered as a success, with false and true in the response, but wakes
                       // nobody since nothing new can be read.
                       bool duplicate = **held;
                       if (!duplicate) waiters->wake(mailbox);
                       std::move(reply).send(json_answer(
                           wire_json::to_json(ReplicateResponse{!duplicate, duplicate})));
                     });
               });
}

}  // namespace messenger_relay_server
