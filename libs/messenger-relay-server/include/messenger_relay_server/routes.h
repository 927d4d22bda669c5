// The relay's main router: the route table of the relay API, the state its handlers share,
// and the frame's own routes GET /health and GET /v1/admin/stats. Built once at start-up;
// handlers that touch the store run on its writer or on a reader, never on an I/O thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "http/server/router.h"
#include "http/server/server.h"
#include "messenger_relay_server/relay_services.h"
#include "messenger_relay_server/shared_store.h"

namespace messenger_relay_server {

// The state of the main router.
struct RelayState {
  StoreHandle store;
  std::shared_ptr<const RelayServices> services;
};

// Request bodies of the main listener may hold this many bytes, the limit included.
inline constexpr uint64_t kBodyLimit = 16777216;
inline constexpr std::string_view kBodyTooLargeText =
    "Failed to buffer the request body: length limit exceeded";

// Server settings of the main listener: the body limit and its 413 text.
http::server::ServerOptions relay_server_options();

// Every route of the relay API built so far, in table order.
std::shared_ptr<http::server::Router> route_table(StoreHandle store, RelayServices services = {});

// 200 {"payouts":false,"service":"tavrin-relay","status":"ok"}; touches no store.
http::server::Response health();

// Whether a store job's writes are kept: every answer but a failure of the relay itself.
inline bool keeps_writes(const http::server::Response& answer) { return answer.status < 500; }

// Sends a write job's answer once its batch committed; a failed commit answers the error of
// the store's failure (`lost`).
void send_committed(http::server::Responder reply, std::optional<http::server::Response> answer,
                    RelayError lost);

// Writes `answer` to the job's savepoint; used by the write frames below.
template <class F>
void write_answer(SharedStore& shared, F work, http::server::Responder reply,
                  SharedStore::Rerun rerun = SharedStore::Rerun::Never) {
  shared.write(
      std::move(work), [](const http::server::Response& r) { return keeps_writes(r); },
      [reply = std::move(reply)](std::optional<http::server::Response> answer,
                                 RelayError lost) mutable {
        send_committed(std::move(reply), std::move(answer), lost);
      },
      rerun);
}

// A handler that runs `work(store, locked, request)` as a job of the store's writer and answers
// once its batch committed.
template <class F>
http::server::Handler on_store(StoreHandle store, F work) {
  return [store = std::move(store), work = std::move(work)](http::server::Request request,
                                                            http::server::Responder reply) {
    SharedStore* shared = store.get();
    write_answer(
        *shared,
        [shared, work, request = std::move(request)](RelayStore& locked) {
          return work(*shared, locked, request);
        },
        std::move(reply));
  };
}

// A handler that runs `work(store, reader, request)` on a read connection; for routes that only
// read.
template <class F>
http::server::Handler on_store_read(StoreHandle store, F work) {
  return [store = std::move(store), work = std::move(work)](http::server::Request request,
                                                            http::server::Responder reply) {
    SharedStore* shared = store.get();
    shared->read([shared, work, request = std::move(request),
                  reply = std::move(reply)](RelayStore& reader) mutable {
      std::move(reply).send(work(*shared, reader, request));
    });
  };
}

// As on_store, with `prepare(request)` run first beside the store (SharedStore::beside): its
// refusal (a Response) is the answer, otherwise `work(store, locked, request, value)` runs as
// the writer's job.
template <class P, class F>
http::server::Handler on_store_prepared(StoreHandle store, P prepare, F work) {
  return [store = std::move(store), prepare = std::move(prepare), work = std::move(work)](
             http::server::Request request, http::server::Responder reply) {
    SharedStore* shared = store.get();
    shared->beside([shared, prepare, work, request = std::move(request),
                    reply = std::move(reply)]() mutable {
      auto prepared = prepare(request);
      if (!prepared) return std::move(reply).send(std::move(prepared).error());
      write_answer(*shared,
                   [shared, work, request = std::move(request),
                    value = std::move(prepared).value()](RelayStore& locked) mutable {
                     return work(*shared, locked, request, std::move(value));
                   },
                   std::move(reply));
    });
  };
}

}  // namespace messenger_relay_server
