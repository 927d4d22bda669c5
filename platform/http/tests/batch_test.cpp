// Client::send_all against servers on loopback: the relay's own HTTP server for transfers side by
// side, the one-connection test server for kept connections, silence and long bodies.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "http/capped_body.h"
#include "http/client.h"
#include "http/server/listener.h"
#include "http/server/server.h"
#include "http/testing/loopback_server.h"

namespace http::batch {
namespace {

using namespace std::chrono_literals;
namespace t = http::testing;

Client make_client(ClientOptions options = {}) { return MUST(Client::create(std::move(options))); }

std::vector<Request> posts(const std::string& base, size_t count) {
  std::vector<Request> requests;
  for (size_t i = 0; i < count; ++i)
    requests.push_back({.method = "POST",
                        .url = base + "/echo",
                        .body = base::to_bytes("copy " + std::to_string(i))});
  return requests;
}

std::string body_of(base::Result<Response, Error>& answer, uint64_t cap = 1024) {
  if (!answer) return "error " + std::string(display(answer.error()));
  auto body = read_body_under_cap(std::move(*answer), cap);
  return body ? std::string(base::as_text(*body)) : "refused";
}

// Echoes each body after holding it a while on one of many I/O threads, counting the requests
// held at once.
class EchoServer {
 public:
  EchoServer() {
    auto router = std::make_shared<server::Router>();
    router->route("POST", "/echo", [this](server::Request request, server::Responder reply) {
      const int now = ++held_;
      int most = most_.load();
      while (now > most && !most_.compare_exchange_weak(most, now)) {
      }
      std::this_thread::sleep_for(30ms);
      --held_;
      std::move(reply).send(server::Response::text(200, std::move(request.body)));
    });
    auto listener = MUST(server::Listener::bind("127.0.0.1:0"));
    base_ = "http://127.0.0.1:" + std::to_string(listener.port());
    server_.emplace(std::move(listener), router, server::ServerOptions{.io_threads = 8});
    server_->start();
  }
  const std::string& base() const { return base_; }
  int most_held() const { return most_; }

 private:
  std::atomic<int> held_{0};
  std::atomic<int> most_{0};
  std::string base_;
  std::optional<server::Server> server_;
};

TEST(HttpBatch, AnswersInTheRequestsOrderAtMostAWindowAtOnce) {
  EchoServer server;
  auto client = make_client();
  auto requests = posts(server.base(), 12);
  requests[5].headers.push_back({"bad name", "x"});  // refused alone, before it is sent
  auto answers = client.send_all(std::move(requests), 4, 1024);
  ASSERT_EQ(answers.size(), 12u);
  for (size_t i = 0; i < answers.size(); ++i) {
    if (i == 5) {
      ASSERT_FALSE(answers[i].has_value());
      EXPECT_EQ(answers[i].error(), Error::InvalidRequest);
      continue;
    }
    ASSERT_TRUE(answers[i].has_value()) << i;
    EXPECT_EQ(answers[i]->status(), 200);
    EXPECT_EQ(body_of(answers[i]), "copy " + std::to_string(i));
  }
  EXPECT_GT(server.most_held(), 1);
  EXPECT_LE(server.most_held(), 4);
}

TEST(HttpBatch, ConnectionsAreKeptBetweenBatches) {
  t::LoopbackServer server([](t::Connection& connection) {
    while (!connection.read_request().empty())
      connection.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  auto client = make_client();
  for (int round = 0; round < 3; ++round) {
    for (auto& answer : client.send_all(posts(server.base(), 3), 1, 1024))
      EXPECT_EQ(body_of(answer), "ok");
  }
  EXPECT_EQ(server.accepted(), 1);
}

// A body past the cap is cut one byte beyond it, so that a reader under the cap refuses it; a
// body of exactly the cap is read whole.
TEST(HttpBatch, ABodyPastTheCapIsRefusedByItsReader) {
  const std::string body(4096, 'z');
  for (const bool chunked : {false, true}) {
    t::LoopbackServer server([&](t::Connection& connection) {
      while (!connection.read_request().empty()) {
        connection.write(chunked ? "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1000\r\n" +
                                       body + "\r\n0\r\n\r\n"
                                 : t::http_response(200, body));
      }
    });
    auto client = make_client();
    auto answers = client.send_all(posts(server.base(), 2), 1, 100);
    EXPECT_EQ(body_of(answers[0], 100), "refused") << chunked;
    EXPECT_EQ(body_of(answers[1], 4096), std::string(100, 'z') + "z") << chunked;
    auto whole = client.send_all(posts(server.base(), 1), 1, body.size());
    EXPECT_EQ(body_of(whole[0], body.size()), body) << chunked;
  }
}

// A peer that takes the requests and says nothing costs the stall once, for the transfers in
// flight together, and is asked nothing more; a stop ends a batch at once.
TEST(HttpBatch, ASilentPeerIsAskedNothingMoreAndAStopEndsTheBatch) {
  t::LoopbackServer silent([](t::Connection& connection) {
    connection.read_request();
    connection.wait_for_hang_up(10s);
  });
  auto client = make_client({.request_timeout = 30s, .stall_timeout = 1s});
  auto start = std::chrono::steady_clock::now();
  auto answers = client.send_all(posts(silent.base(), 6), 2, 1024);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(answers[0].error(), Error::Timeout);
  for (size_t i = 2; i < answers.size(); ++i) EXPECT_EQ(answers[i].error(), Error::Cancelled);
  EXPECT_LE(silent.accepted(), 2);

  std::stop_source stop;
  std::jthread canceller([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  start = std::chrono::steady_clock::now();
  auto stopped = client.send_all(posts(silent.base(), 3), 3, 1024, stop.get_token());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);
  for (auto& answer : stopped) EXPECT_EQ(answer.error(), Error::Cancelled);
}

}  // namespace
}  // namespace http::batch
