// What the mail routes share: the store, the registry of waiting polls, and the frame of a
// route that reads its JSON body on the I/O thread and runs its store call as a writer job.
// Internal to the mail routes; any thread.
#pragma once

#include <memory>
#include <utility>

#include "http/server/router.h"
#include "messenger_relay_protocol/mailbox.h"
#include "messenger_relay_store/admission.h"
#include "messenger_tokens/issuer.h"
#include "messenger_relay_server/json_body.h"
#include "messenger_relay_server/poll_waiters.h"
#include "messenger_relay_server/relay_services.h"
#include "messenger_relay_server/routes.h"
#include "messenger_relay_server/shared_store.h"

namespace messenger_relay_server {

struct MailState {
  StoreHandle store;
  std::shared_ptr<const RelayServices> services;  // the issuer and the identity key
  std::shared_ptr<PollWaiters> waiters;
};

void add_enqueue_routes(http::server::Router& router, const MailState& mail);
void add_replicate_route(http::server::Router& router, const MailState& mail);

// The token as the store's contact gate takes it: its nonce, and whether it verifies under the
// issuer's key (never without an issuer, an exportable key or a randomizer).
messenger_relay_store::ContactToken contact_token(
    const messenger_relay_protocol::EnqueueRequest& request, const messenger_tokens::Issuer* issuer);

// The credential a poll presents: the read token when one is given, else the owner token.
const base::Bytes& poll_credential(const base::Bytes& owner_token, const base::Bytes& read_token);

// `work(store, record)` answers as a job of the store's writer, with the record read from the
// body; the answer leaves once its batch committed. `rerun` says whether `work` may run again
// (SharedStore::Rerun).
template <class T, class F>
http::server::Handler json_store_route(StoreHandle store, F work,
                                       SharedStore::Rerun rerun = SharedStore::Rerun::Never) {
  return [store = std::move(store), work = std::move(work), rerun](http::server::Request request,
                                                                   http::server::Responder reply) {
    auto parsed = json_body<T>(request);
    if (!parsed) return std::move(reply).send(std::move(parsed).error());
    write_answer(
        *store, [work, record = std::move(parsed).value()](RelayStore& locked) {
          return work(locked, record);
        },
        std::move(reply), rerun);
  };
}

}  // namespace messenger_relay_server
