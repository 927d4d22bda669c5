// Test helper: a relay router over an in-memory store, and a dispatch that waits for the
// answer a handler gives on the store's threads.
#pragma once

#include <chrono>
#include <future>
#include <memory>

#include "http/server/router.h"
#include "messenger_relay_server/shared_store.h"
#include "messenger_relay_store/relay_store.h"

namespace messenger_relay_server {

inline StoreHandle memory_store(bool with_admin_token = false) {
  messenger_relay_store::RelayStoreLimits limits;
  limits.max_envelope_bytes = 65536;
  limits.max_mailbox_bytes = 1 << 20;
  limits.message_ttl_secs = 3600;
  limits.max_db_bytes = 0;
  auto store = messenger_relay_store::RelayStore::open_in_memory(
      limits, messenger_relay_store::RelayMode::Public);
  if (with_admin_token) store->set_admin_token(base::as_bytes("operator-secret"));
  return shared(std::move(store).value(), with_admin_token);
}

class Awaited : public http::server::Responder::Target {
 public:
  void deliver(http::server::Response response) override {
    promise_.set_value(std::move(response));
  }
  std::future<http::server::Response> future() { return promise_.get_future(); }

 private:
  std::promise<http::server::Response> promise_;
};

inline http::server::Response call(const http::server::Router& router,
                                   http::server::Request request) {
  auto target = std::make_shared<Awaited>();
  auto answer = target->future();
  router.dispatch(std::move(request), http::server::Responder(target));
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    return http::server::Response::empty(0);
  }
  return answer.get();
}

inline http::server::Request request(std::string method, std::string path,
                                     std::vector<http::server::Field> headers = {}) {
  http::server::Request r;
  r.method = std::move(method);
  r.path = path;
  r.target = std::move(path);
  r.headers = std::move(headers);
  return r;
}

}  // namespace messenger_relay_server
