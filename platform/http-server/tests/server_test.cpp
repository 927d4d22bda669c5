#include "http/server/server.h"

#include <gtest/gtest.h>

#include "http/server/faults.h"
#include "http/server/request_parser.h"

// Beast's response parser trips a false -Wmaybe-uninitialized in sanitizer builds.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#pragma GCC diagnostic pop
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace http::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// A blocking loopback client that speaks raw text and reads answers with Beast's parser.
class Client {
 public:
  explicit Client(uint16_t port, const char* from = nullptr) : socket_(context_) {
    if (from) {
      socket_.open(tcp::v4());
      socket_.bind(tcp::endpoint(asio::ip::make_address(from), 0));
    }
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    // Every test read is bounded: a server that never answers fails the test, not the run.
    timeval timeout{5, 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }

  void send(std::string_view text) { asio::write(socket_, asio::buffer(text)); }

  bhttp::response<bhttp::string_body> read() {
    boost::system::error_code ec;
    auto response = read(ec);
    if (ec) throw boost::system::system_error(ec);
    return response;
  }

  bhttp::response<bhttp::string_body> read(boost::system::error_code& ec) {
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    if (head_) parser.skip(true);
    bhttp::read(socket_, buffer_, parser, ec);
    return parser.release();
  }

  bhttp::response<bhttp::string_body> request(std::string_view text) {
    send(text);
    return read();
  }

  // True when the server has closed the connection (end of stream on the next read).
  bool closed_by_server() {
    char byte;
    boost::system::error_code ec;
    socket_.read_some(asio::buffer(&byte, 1), ec);
    return ec == asio::error::eof || ec == asio::error::connection_reset;
  }

  void expect_head() { head_ = true; }
  void close() {
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

 private:
  asio::io_context context_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
  bool head_ = false;
};

std::string get(std::string_view path) {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: t\r\n\r\n";
}

std::string post(std::string_view path, const std::string& body) {
  return "POST " + std::string(path) +
         " HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

// A connection is back among those waiting for a head once its answer is written, a moment
// after the client has read it; until then it cannot make room for a newcomer. A newcomer
// refused in that moment tries again (from `from` when given); the client whose request was
// answered, or null after a failure.
std::unique_ptr<Client> served_on_a_new_connection(uint16_t port, std::string_view text,
                                                   unsigned status, const char* from = nullptr) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    auto client = std::make_unique<Client>(port, from);
    client->send(text);
    boost::system::error_code ec;
    auto answer = client->read(ec);
    if (!ec) {
      EXPECT_EQ(answer.result_int(), status);
      return client;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "never served";
  return nullptr;
}

struct Fixture {
  explicit Fixture(ServerOptions options = {}) {
    auto router = std::make_shared<Router>();
    router->route("GET", "/hello", immediate([](const Request& r) {
                    return Response::text(200,
                                          "hello " + std::string(r.header("x-name").value_or("?")));
                  }));
    router->route("POST", "/echo", immediate([](const Request& r) {
                    return Response::text(200, std::to_string(r.body.size()));
                  }));
    router->route("GET", "/later", [this](Request, Responder responder) {
      // Answers from another thread, as the store routes do.
      later.push_back(std::jthread([responder = std::move(responder)]() mutable {
        std::move(responder).send(Response::text(200, "later"));
      }));
    });
    router->route("GET", "/park", [this](Request r, Responder responder) {
      // A long poll: parked until the test answers it, or answered at once when refused.
      bool parked = responder.park([this] { ++gone; });
      if (!parked) return std::move(responder).send(Response::text(200, "not parked"));
      std::lock_guard lock(parked_mutex);
      parked_replies.emplace(std::string(r.header("x-name").value_or("")), std::move(responder));
    });
    router->route("GET", "/throw", [](Request, Responder) {
      // A handler that fails as a library inside it might, with the responder still in hand.
      throw std::length_error("field value too large");
    });
    router->route("GET", "/hold", immediate([this](const Request&) {
                    // Holds its I/O thread until the test lets go.
                    ++holding;
                    held.wait();
                    return Response::text(200, "held");
                  }));
    options.io_threads = kIoThreads;
    auto listener = Listener::bind("127.0.0.1:0");
    EXPECT_TRUE(listener.has_value());
    port = listener->port();
    server = std::make_unique<Server>(std::move(listener).value(), router, options);
    server->start();
  }
  ~Fixture() {
    let_go();
    later.clear();
    server.reset();
    parked_replies.clear();
  }

  // Waits up to a second for `count` parked answers.
  bool parked_count(size_t count) {
    for (int i = 0; i < 100; ++i) {
      {
        std::lock_guard lock(parked_mutex);
        if (parked_replies.size() >= count) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Waits up to a second for `counter` to reach `count`; true when it stands exactly there.
  static bool reaches(const std::atomic<int>& counter, int count) {
    for (int i = 0; i < 100 && counter.load() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return counter.load() == count;
  }
  bool gone_count(int count) { return reaches(gone, count); }
  // Requests held on their I/O threads by the /hold route.
  bool holding_count(int count) { return reaches(holding, count); }

  void answer(const std::string& name, std::string text) {
    std::lock_guard lock(parked_mutex);
    auto found = parked_replies.find(name);
    ASSERT_NE(found, parked_replies.end()) << name;
    std::move(found->second).send(Response::text(200, std::move(text)));
    parked_replies.erase(found);
  }

  void let_go() {
    std::call_once(released, [this] { hold.set_value(); });
  }

  static constexpr unsigned kIoThreads = 2;
  std::promise<void> hold;
  std::shared_future<void> held = hold.get_future().share();
  std::once_flag released;
  std::atomic<int> holding = 0;
  std::mutex parked_mutex;
  std::map<std::string, Responder> parked_replies;  // parked_mutex, by X-Name
  std::atomic<int> gone = 0;
  std::vector<std::jthread> later;
  uint16_t port = 0;
  std::unique_ptr<Server> server;
};

TEST(HttpServer, KeepsTheConnectionAliveAcrossRequests) {
  Fixture f;
  Client client(f.port);
  auto first = client.request("GET /hello HTTP/1.1\r\nHost: t\r\nX-Name: a\r\n\r\n");
  EXPECT_EQ(first.result_int(), 200);
  EXPECT_EQ(first.body(), "hello a");
  EXPECT_EQ(first[bhttp::field::content_type], "text/plain; charset=utf-8");
  auto second = client.request(post("/echo", "12345"));
  EXPECT_EQ(second.body(), "5");
  auto third = client.request(get("/later"));
  EXPECT_EQ(third.body(), "later");
  auto closing = client.request("GET /hello HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(closing.result_int(), 200);
  EXPECT_TRUE(client.closed_by_server());
}

TEST(HttpServer, AnswersHeadWithoutABody) {
  Fixture f;
  Client client(f.port);
  client.expect_head();
  auto answer = client.request("HEAD /hello HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_EQ(answer.result_int(), 200);
  EXPECT_EQ(answer[bhttp::field::content_length], "7");
  EXPECT_TRUE(answer.body().empty());
}

TEST(HttpServer, RefusesUnknownPathsAndMethods) {
  Fixture f;
  Client client(f.port);
  auto missing = client.request(get("/nowhere"));
  EXPECT_EQ(missing.result_int(), 404);
  EXPECT_TRUE(missing.body().empty());
  auto wrong = client.request(post("/hello", ""));
  EXPECT_EQ(wrong.result_int(), 405);
  EXPECT_EQ(wrong[bhttp::field::allow], "GET,HEAD");
}

TEST(HttpServer, RoutesAbsoluteFormTargetsOnTheirPath) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/hello", "/hello"},
      {"/hello?x=1", "/hello"},
      {"http://relay.example/hello", "/hello"},
      {"HTTP://relay.example:8090/hello?x=http://a/b", "/hello"},
      {"https://[::1]:8090/v1/mailbox/poll", "/v1/mailbox/poll"},
      {"http://relay.example", "/"},
      {"http://relay.example?x", "/"},
      {"ftp://relay.example/hello", "ftp://relay.example/hello"},
      {"*", "*"},
  };
  for (const auto& [target, path] : cases) EXPECT_EQ(path_of_target(target), path) << target;
  Fixture f;
  Client client(f.port);
  auto answer = client.request(get("http://t/hello"));
  EXPECT_EQ(answer.result_int(), 200);
  EXPECT_EQ(answer.body(), "hello ?");
}

TEST(HttpServer, BodyLimitIsInclusive) {
  ServerOptions options;
  options.body_limit = 1024;
  options.body_too_large_text = "too big";
  Fixture f(options);
  {
    Client client(f.port);
    EXPECT_EQ(client.request(post("/echo", std::string(1024, 'x'))).body(), "1024");
  }
  {
    Client client(f.port);
    auto refused = client.request(post("/echo", std::string(1025, 'x')));
    EXPECT_EQ(refused.result_int(), 413);
    EXPECT_EQ(refused.body(), "too big");
    EXPECT_TRUE(client.closed_by_server());
  }
  {
    // A chunked body is held to the same limit while it is read.
    Client client(f.port);
    std::string chunk(1000, 'y');
    auto refused = client.request(
        "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n3e8\r\n" + chunk +
        "\r\n3e8\r\n" + chunk + "\r\n0\r\n\r\n");
    EXPECT_EQ(refused.result_int(), 413);
  }
}

TEST(HttpServer, AnswersExpectContinueBeforeTheBody) {
  Fixture f;
  Client client(f.port);
  client.send(
      "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(client.read().result_int(), 100);
  EXPECT_EQ(client.request("abc").body(), "3");
}

TEST(HttpServer, RefusesOversizedHeadersAndGarbage) {
  ServerOptions options;
  options.header_limit = 1024;
  Fixture f(options);
  {
    Client client(f.port);
    auto refused = client.request(
        "GET /hello HTTP/1.1\r\nHost: t\r\nX-Pad: " + std::string(2000, 'p') + "\r\n\r\n");
    EXPECT_EQ(refused.result_int(), 431);
  }
  {
    Client client(f.port);
    EXPECT_EQ(client.request("NOT HTTP AT ALL\r\n\r\n").result_int(), 400);
  }
}

// Body bytes are booked as they arrive, not as announced, and one address holds at most its
// share of the budget; beyond it a request is answered 503 with Retry-After and a JSON body.
TEST(HttpServer, BoundsTheBodyBytesHeldByAllConnectionsAndByEachAddress) {
  ServerOptions options;
  options.buffered_body_budget = 800;
  options.buffered_body_shares = 8;  // 100 bytes for each address
  Fixture f(options);
  Client slow(f.port);
  slow.send("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 100000\r\n\r\n" +
            std::string(50, 's'));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // its 50 bytes booked
  {
    Client client(f.port);
    EXPECT_EQ(client.request(post("/echo", std::string(50, 'x'))).body(), "50");
  }
  Client greedy(f.port);
  auto refused = greedy.request(post("/echo", std::string(51, 'x')));
  EXPECT_EQ(refused.result_int(), 503);
  EXPECT_EQ(refused[bhttp::field::content_type], "application/json");
  EXPECT_EQ(refused[bhttp::field::retry_after], "5");
  EXPECT_EQ(refused.body(), R"({"error":"server busy"})");
  EXPECT_TRUE(greedy.closed_by_server());
  // Another address has a share of its own.
  Client other(f.port, "127.0.0.2");
  EXPECT_EQ(other.request(post("/echo", std::string(100, 'x'))).body(), "100");
  // Once the slow upload goes, its bytes are free again.
  slow.close();
  bool freed = false;
  for (int attempt = 0; attempt < 50 && !freed; ++attempt) {
    Client client(f.port);
    freed = client.request(post("/echo", std::string(100, 'x'))).result_int() == 200;
    if (!freed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(freed);
}

std::string chunked(std::string_view path, std::string_view chunk_line, std::string_view trailers) {
  return "POST " + std::string(path) +
         " HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(chunk_line) +
         "\r\nabc\r\n0\r\n" + std::string(trailers) + "\r\n";
}

// Chunk lines and trailers are held to the head limit: a field value that Beast itself cannot
// hold (64 KiB or more) used to escape as an exception and end the process.
TEST(HttpServer, ChunkLinesAndTrailersAreHeldToTheHeadLimit) {
  ServerOptions options;
  options.header_limit = 1024;
  Fixture f(options);
  struct Case {
    const char* what;
    std::string request;
    unsigned status;
  } cases[] = {
      {"trailer within the limit", chunked("/echo", "3", "X-Sum: 1\r\n"), 200},
      {"extension within the limit", chunked("/echo", "3;name=value", ""), 200},
      {"trailer over the limit", chunked("/echo", "3", "X-T: " + std::string(2000, 't') + "\r\n"),
       431},
      {"trailer Beast cannot hold",
       chunked("/echo", "3", "X-T: " + std::string(70000, 't') + "\r\n"), 431},
      {"many trailers",
       chunked("/echo", "3",
               [] {
                 std::string many;
                 for (int i = 0; i < 200; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
                 return many;
               }()),
       431},
      {"extension over the limit", chunked("/echo", "3;x=" + std::string(2000, 'e'), ""), 431},
  };
  for (const auto& c : cases) {
    Client client(f.port);
    EXPECT_EQ(client.request(c.request).result_int(), c.status) << c.what;
    Client other(f.port);
    EXPECT_EQ(other.request(get("/hello")).result_int(), 200) << c.what;
  }
}

// An exception out of a handler ends its own request with 500 and is counted; the server and
// every other connection go on.
TEST(HttpServer, AnExceptionEndsOnlyItsOwnRequest) {
  Fixture f;
  Client bystander(f.port);
  EXPECT_EQ(bystander.request(get("/hello")).result_int(), 200);
  uint64_t before = connection_faults();
  Client client(f.port);
  auto answer = client.request(get("/throw"));
  EXPECT_EQ(answer.result_int(), 500);
  EXPECT_TRUE(client.closed_by_server());
  EXPECT_EQ(connection_faults(), before + 1);
  EXPECT_EQ(bystander.request(get("/hello")).result_int(), 200);
}

TEST(HttpServer, ClosesSlowAndIdleConnections) {
  ServerOptions options;
  options.header_timeout = std::chrono::milliseconds(200);
  options.idle_timeout = std::chrono::milliseconds(200);
  Fixture f(options);
  auto started = std::chrono::steady_clock::now();
  Client slow(f.port);
  slow.send("GET /hello HTTP/1.1\r\n");  // and never the rest
  EXPECT_TRUE(slow.closed_by_server());
  Client idle(f.port);
  EXPECT_EQ(idle.request(get("/hello")).result_int(), 200);
  EXPECT_TRUE(idle.closed_by_server());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
}

TEST(HttpServer, AtTheCapClosesTheLongestWaitingConnection) {
  ServerOptions options;
  options.max_connections = 2;
  Fixture f(options);
  // The 100 Continue tells that the server has read the head and waits for the body.
  const std::string_view head =
      "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n";
  Client busy(f.port);
  EXPECT_EQ(busy.request(head).result_int(), 100);
  Client idle(f.port);
  EXPECT_EQ(idle.request(get("/hello")).result_int(), 200);
  // The idle keep-alive connection makes room; the one inside its request keeps its place.
  auto fresh = served_on_a_new_connection(f.port, get("/hello"), 200);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(idle.closed_by_server());
  auto busy_too = served_on_a_new_connection(f.port, head, 100);
  ASSERT_TRUE(busy_too);
  EXPECT_TRUE(fresh->closed_by_server());
  // With every connection inside a request, a new one is closed at once.
  Client refused(f.port);
  EXPECT_TRUE(refused.closed_by_server());
  EXPECT_EQ(busy.request("abc").body(), "3");
  EXPECT_EQ(busy_too->request("abc").body(), "3");
}

std::string park(std::string_view name) {
  return "GET /park HTTP/1.1\r\nHost: t\r\nX-Name: " + std::string(name) + "\r\n\r\n";
}

// Past max_parked a handler answers at once; a parked connection that its client closes gives
// up its place at once and its handler is told.
TEST(HttpServer, ParkedAnswersAreBoundedAndWatched) {
  ServerOptions options;
  options.max_parked = 1;
  Fixture f(options);
  Client first(f.port);
  first.send(park("first"));
  ASSERT_TRUE(f.parked_count(1));
  Client second(f.port);
  EXPECT_EQ(second.request(park("second")).body(), "not parked");
  first.close();
  EXPECT_TRUE(f.gone_count(1));
  Client third(f.port);
  third.send(park("third"));
  ASSERT_TRUE(f.parked_count(2));
  f.answer("third", "answered");
  EXPECT_EQ(third.read().body(), "answered");
  EXPECT_EQ(third.request(get("/hello")).result_int(), 200);  // kept alive after its answer
}

// At the connection cap, with no connection waiting for a head, the oldest parked one makes
// room and its handler is told.
TEST(HttpServer, AtTheCapTheOldestParkedAnswerMakesRoom) {
  ServerOptions options;
  options.max_connections = 2;
  Fixture f(options);
  Client first(f.port);
  first.send(park("first"));
  ASSERT_TRUE(f.parked_count(1));
  Client second(f.port);
  second.send(park("second"));
  ASSERT_TRUE(f.parked_count(2));
  Client fresh(f.port);
  boost::system::error_code ec;
  fresh.send(get("/hello"));
  auto answer = fresh.read(ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(answer.result_int(), 200);
  EXPECT_TRUE(first.closed_by_server());
  EXPECT_TRUE(f.gone_count(1));
  f.answer("second", "answered");
  EXPECT_EQ(second.read().body(), "answered");
}

TEST(HttpServer, ConnectionsPerAddressAreBounded) {
  ServerOptions options;
  options.max_connections_per_address = 1;
  Fixture f(options);
  Client idle(f.port, "127.0.0.2");
  EXPECT_EQ(idle.request(get("/hello")).result_int(), 200);
  Client other(f.port, "127.0.0.3");
  EXPECT_EQ(other.request(get("/hello")).result_int(), 200);
  // A second connection from the first address takes the place of that address's idle one.
  auto again = served_on_a_new_connection(f.port, get("/hello"), 200, "127.0.0.2");
  ASSERT_TRUE(again);
  EXPECT_TRUE(idle.closed_by_server());
  EXPECT_EQ(other.request(get("/hello")).result_int(), 200);
}

// Connections that the accept loop has counted but that no I/O thread has started yet wait
// for their first head like any: at a cap they make room for a newcomer, which is not refused.
TEST(HttpServer, ConnectionsNotYetStartedMakeRoomAtTheCap) {
  ServerOptions options;
  options.max_connections_per_address = 2;
  Fixture f(options);
  // Every I/O thread busy in a handler, from addresses of their own.
  std::vector<std::unique_ptr<Client>> holders;
  for (unsigned i = 0; i < Fixture::kIoThreads; ++i) {
    holders.push_back(std::make_unique<Client>(f.port, i == 0 ? "127.0.0.5" : "127.0.0.6"));
    holders.back()->send(get("/hold"));
  }
  ASSERT_TRUE(f.holding_count(Fixture::kIoThreads));
  // Two connections from one address fill its bound before any thread can start them; a third
  // from there takes the place of the oldest.
  Client oldest(f.port, "127.0.0.2");
  Client older(f.port, "127.0.0.2");
  Client fresh(f.port, "127.0.0.2");
  fresh.send(get("/hello"));
  // Time for the accept loop to take all three in while the threads are held.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  f.let_go();
  for (auto& holder : holders) EXPECT_EQ(holder->read().body(), "held");
  boost::system::error_code ec;
  auto answer = fresh.read(ec);
  ASSERT_FALSE(ec) << "the newcomer was refused: " << ec.message();
  EXPECT_EQ(answer.result_int(), 200);
  EXPECT_TRUE(oldest.closed_by_server());
  EXPECT_EQ(older.request(get("/hello")).result_int(), 200);
}

TEST(HttpServer, BindsHostNamesAndReportsTheChosenPort) {
  auto listener = Listener::bind("localhost:0");
  ASSERT_TRUE(listener.has_value()) << listener.error().message;
  EXPECT_NE(listener->port(), 0);
  EXPECT_NE(listener->local_address().find(std::to_string(listener->port())), std::string::npos);

  auto taken = Listener::bind(listener->local_address());
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().kind, BindError::Kind::Bind);
  EXPECT_FALSE(taken.error().message.empty());

  for (const char* bad : {"", "nohostport", "127.0.0.1:99999"}) {
    auto refused = Listener::bind(bad);
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_EQ(refused.error().message, "invalid socket address");
  }
}

}  // namespace
}  // namespace http::server
