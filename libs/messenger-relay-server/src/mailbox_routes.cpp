// The long poll, acknowledgement and the owner's mailbox controls; add_mail_routes registers
// them with the enqueue routes.
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "json/codec.h"
#include "json/writer.h"
#include "mail_route_frame.h"
#include "messenger_relay_protocol/mailbox.h"
#include "messenger_relay_protocol/tokens.h"
#include "messenger_relay_server/counters.h"
#include "messenger_relay_server/env.h"
#include "messenger_relay_server/object_routes.h"
#include "messenger_relay_server/mail_routes.h"
#include "messenger_relay_server/relay_error.h"

namespace messenger_relay_server {

namespace {

using http::server::Request;
using http::server::Response;
using messenger_relay_protocol::AckRequest;
using messenger_relay_protocol::CursorPollRequest;
using messenger_relay_protocol::RequireTokenRequest;
using messenger_relay_protocol::SetReadTokenRequestV2;
using messenger_relay_protocol::WipeRequest;
using Clock = std::chrono::steady_clock;

// One poll request from its body to its answer. Its reply and subscription are touched under
// its mutex: the reader and timer threads take turns with it, and the I/O thread ends it when
// the client goes away while it waits.
struct PollJob {
  SharedStore* shared = nullptr;
  std::shared_ptr<PollWaiters> waiters;
  CursorPollRequest request;
  Clock::time_point deadline;
  bool may_wait = false;
  std::mutex mutex;
  bool parked = false;                      // mutex
  PollWaiters::Subscription subscription;  // mutex
  std::optional<http::server::Responder> reply;  // mutex; empty once answered
};

// Answers once; later calls do nothing.
void finish(const std::shared_ptr<PollJob>& job, Response answer) {
  std::lock_guard lock(job->mutex);
  if (!job->reply) return;
  job->subscription = {};
  std::move(*job->reply).send(std::move(answer));
  job->reply.reset();
}

// Parks the reply while the poll waits, so that the server watches the connection; a client
// that goes away ends the poll at once. False when the server takes no more parked answers.
bool park(const std::shared_ptr<PollJob>& job) {
  if (job->parked) return true;
  job->parked = true;
  std::weak_ptr<PollJob> weak = job;
  return job->reply->park([weak] {
    if (auto gone = weak.lock()) finish(gone, json_answer("[]"));
  });
}

void run_poll(std::shared_ptr<PollJob> job) {
  {
    std::lock_guard lock(job->mutex);
    if (!job->reply) return;  // the client went away
    // Subscribed before the query, so that an envelope stored after it still ends the wait.
    if (job->may_wait) job->subscription = job->waiters->subscribe(job->request.mailbox);
  }
  job->shared->read([job](RelayStore& reader) {
    const CursorPollRequest& request = job->request;
    const base::Bytes& credential = poll_credential(request.owner_token, request.read_token);
    std::optional<std::string_view> cursor;
    if (request.poll_cursor) cursor = *request.poll_cursor;
    int64_t now = store_now();
    auto noted = Clock::now();
    auto read = reader.read_poll(request.mailbox, credential, request.max, cursor, now);
    auto spent = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - noted);
    counters().poll_service_micros.fetch_add(uint64_t(std::max<int64_t>(spent.count(), 0)));
    if (!read) return finish(job, err(read.error()));
    if (read->record_needed) job->shared->note_poll(request.mailbox, read->by_owner, now);
    if (read->page.envelopes > 0) return finish(job, json_answer(std::move(read->page.json)));
    if (!job->may_wait || Clock::now() >= job->deadline) return finish(job, json_answer("[]"));
    std::unique_lock lock(job->mutex);
    if (!job->reply) return;
    if (!park(job)) {
      lock.unlock();
      return finish(job, json_answer("[]"));
    }
    job->waiters->wait(job->subscription, job->deadline, [job](bool woken) {
      if (woken) return run_poll(job);
      finish(job, json_answer("[]"));
    });
  });
}

http::server::Handler poll_handler(const MailState& mail) {
  return [mail](Request request, http::server::Responder reply) {
    auto parsed = json_body<CursorPollRequest>(request);
    if (!parsed) return std::move(reply).send(std::move(parsed).error());
    auto budget = poll_wait_budget(request);
    auto job = std::make_shared<PollJob>();
    job->shared = mail.store.get();
    job->waiters = mail.waiters;
    job->request = std::move(parsed).value();
    job->deadline = Clock::now() + budget;
    job->may_wait = budget.count() > 0;
    job->reply.emplace(std::move(reply));
    counters().poll_requests.fetch_add(1);
    run_poll(std::move(job));
  };
}

Response ack(RelayStore& store, const AckRequest& request) {
  auto acked =
      store.ack(request.mailbox, request.owner_token, request.envelope_ids, arrival_now());
  if (!acked) return err(acked.error());
  return json_answer(wire_json::to_json(messenger_relay_protocol::AckResponse{*acked}));
}

Response wipe(RelayStore& store, const WipeRequest& request) {
  auto wiped = store.wipe_mailbox(request.mailbox, request.owner_token);
  if (!wiped) return err(wiped.error());
  return json_answer(wire_json::to_json(*wiped));
}

Response tombstone(RelayStore& store, const WipeRequest& request) {
  auto wiped = store.wipe_mailbox(request.mailbox, request.owner_token);
  if (!wiped) return err(wiped.error());
  wire_json::Writer w;
  w.begin_object();
  w.key("envelopes_removed");
  w.unsigned_integer(wiped->envelopes_removed);
  w.comma();
  w.key("mailbox_wiped");
  w.boolean(true);
  w.comma();
  w.key("note");
  w.string(kTombstoneNote);
  w.end_object();
  return json_answer(w.take());
}

Response set_require_token(RelayStore& store, const RequireTokenRequest& request) {
  auto set = store.set_mailbox_require_token(request.mailbox, request.owner_token, request.require);
  if (!set) return err(set.error());
  wire_json::Writer w;
  w.begin_object();
  w.key("require_token");
  w.boolean(request.require);
  w.end_object();
  return json_answer(w.take());
}

Response set_read_token(RelayStore& store, const SetReadTokenRequestV2& request) {
  auto set = store.set_mailbox_read_token(request.mailbox, request.owner_token, request.read_token,
                                          request.read_token_epochs, store_now());
  if (!set) return err(set.error());
  bool installed = !request.read_token.empty();
  wire_json::Writer w;
  w.begin_object();
  w.key("read_token_epochs");
  w.unsigned_integer(installed ? request.read_token_epochs : 0);
  w.comma();
  w.key("read_token_set");
  w.boolean(installed);
  w.end_object();
  return json_answer(w.take());
}

}  // namespace

const base::Bytes& poll_credential(const base::Bytes& owner_token, const base::Bytes& read_token) {
  return read_token.empty() ? owner_token : read_token;
}

std::chrono::milliseconds poll_wait_budget(const Request& request) {
  auto value = request.header("x-wait-ms");
  if (!value || value->empty()) return std::chrono::milliseconds(0);
  for (char c : *value) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::chrono::milliseconds(0);
  }
  auto millis = parse_decimal(*value);
  if (!millis) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(std::min(*millis, kMaxPollWaitMs));
}

void add_mail_routes(http::server::Router& router, const RelayState& state) {
  MailState mail{state.store, state.services, std::make_shared<PollWaiters>()};
  add_enqueue_routes(router, mail);
  add_replicate_route(router, mail);
  router.route("POST", "/v1/mailbox/poll", poll_handler(mail))
      // An acknowledgement reads its request and writes the store only, so that it may run
      // again; the batches of durable enqueues and the acknowledgements of their polls then
      // need no savepoints.
      .route("POST", "/v1/mailbox/ack",
             json_store_route<AckRequest>(mail.store, ack, SharedStore::Rerun::Allowed))
      .route("POST", "/v1/mailbox/wipe", json_store_route<WipeRequest>(mail.store, wipe))
      .route("POST", "/v1/mailbox/require_token",
             json_store_route<RequireTokenRequest>(mail.store, set_require_token))
      .route("POST", "/v1/mailbox/read_token",
             json_store_route<SetReadTokenRequestV2>(mail.store, set_read_token))
      .route("POST", "/v1/tombstone/publish", json_store_route<WipeRequest>(mail.store, tombstone));
}

}  // namespace messenger_relay_server
