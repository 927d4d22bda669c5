// The relay's main router: the route table of the relay API, the state its handlers share,
// and the frame's own routes GET /health and GET /v1/admin/stats. Built once at start-up;
// handlers that touch the store run on the store thread, never on an I/O thread.
#pragma once

#include <cstdint>
#include <memory>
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

// A handler that runs `work(store, request)` on the store thread with the lock held.
template <class F>
http::server::Handler on_store(StoreHandle store, F work) {
  return [store = std::move(store), work = std::move(work)](http::server::Request request,
                                                            http::server::Responder reply) {
    SharedStore* shared = store.get();
    shared->post([shared, work, request = std::move(request), reply = std::move(reply)]() mutable {
      auto answer =
          shared->locked([&](RelayStore& locked) { return work(*shared, locked, request); });
      std::move(reply).send(std::move(answer));
    });
  };
}

// As on_store, with `prepare(request)` run on the store thread before the lock is taken: its
// refusal (a Response) is the answer, otherwise `work(store, locked, request, value)` runs.
template <class P, class F>
http::server::Handler on_store_prepared(StoreHandle store, P prepare, F work) {
  return [store = std::move(store), prepare = std::move(prepare), work = std::move(work)](
             http::server::Request request, http::server::Responder reply) {
    SharedStore* shared = store.get();
    shared->post(
        [shared, prepare, work, request = std::move(request), reply = std::move(reply)]() mutable {
          auto prepared = prepare(request);
          if (!prepared) {
            std::move(reply).send(std::move(prepared).error());
            return;
          }
          auto answer = shared->locked([&](RelayStore& locked) {
            return work(*shared, locked, request, std::move(prepared).value());
          });
          std::move(reply).send(std::move(answer));
        });
  };
}

}  // namespace messenger_relay_server
