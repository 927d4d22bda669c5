// The test client connection that servers' tests and the relay's load driver speak through:
// what it writes and how it reads answers back, including the ones it must refuse.
#include "http/testing/wire_connection.h"

#include <gtest/gtest.h>

#include <mutex>

#include "http/testing/loopback_server.h"

namespace http::testing {
namespace {

TEST(WireConnection, RequestsGoOutAsWrittenAndAnswersComeBackInTurn) {
  // The handler has to run alongside the test body, which writes requests and waits for answers
  // while the handler reads them, so both sides take the lock to touch `seen`.
  std::mutex mutex;
  std::string seen;
  // Both answers go out in one write once both requests are in: the second is read from what
  // the connection already holds past the first.
  LoopbackServer server([&](Connection& connection) {
    std::string first = connection.read_request();
    std::string second = connection.read_request();
    {
      std::lock_guard lock(mutex);
      seen = first + second;
    }
    // Sent only after `seen` is filled, so once the test body has read an answer, the text it
    // compares at the end is complete.
    connection.write(
        "HTTP/1.1 201 Created\r\nx-Kind:  first \r\nContent-Length: 5\r\n\r\nhello"
        "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  });
  auto wire = WireConnection::open(server.port());
  ASSERT_TRUE(wire);
  std::string post = request_text("POST", "/v1/x", "{}", {{"Content-Type", "application/json"}});
  EXPECT_EQ(post,
            "POST /v1/x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            "Content-Length: 2\r\n\r\n{}");
  ASSERT_TRUE(wire->write(post));
  ASSERT_TRUE(wire->write(request_text("GET", "/health")));
  // The declared length of 5 ends this body at "hello"; what follows, starting with the second
  // status line, has to stay buffered for the next read.
  auto first = wire->read();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 201);
  // The name sent was "x-Kind" and the value had blanks around it: lookup ignores case and the
  // value comes back trimmed.
  EXPECT_EQ(first->header("X-KIND"), "first");
  // A header that was not sent reads as empty text, not as an error.
  EXPECT_EQ(first->header("Allow"), "");
  EXPECT_EQ(first->body, "hello");
  auto second = wire->read();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 404);
  EXPECT_EQ(second->body, "");
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen, post + "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

TEST(WireConnection, ReadsWhatTheServerSentOrRefusesIt) {
  struct Case {
    const char* what;
    std::string answer;               // then the server closes the connection
    // An empty string here means an accepted answer with an empty body, which differs from no
    // value.
    std::optional<std::string> body;  // nothing: refused
  };
  const Case cases[] = {
      {"no length: up to the end", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nto end", "to end"},
      {"no length, no body", "HTTP/1.1 204 No Content\r\n\r\nignored", ""},
      {"at the body limit", "HTTP/1.0 200 OK\r\nContent-Length: 8\r\n\r\n12345678", "12345678"},
      {"over the body limit", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n123456789", {}},
      {"read to the end past the limit", "HTTP/1.1 200 OK\r\n\r\n123456789", {}},
      {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabc", {}},
      {"head cut short", "HTTP/1.1 200 OK\r\nContent-Len", {}},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", {}},
      {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nabcde", {}},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", {}},
      {"header without a colon", "HTTP/1.1 200 OK\r\nbroken\r\n\r\n", {}},
  };
  for (const auto& c : cases) {
    LoopbackServer server([&](Connection& connection) {
      // The request is taken before answering because closing a TCP socket with unread input can
      // reset the connection and lose the answer.
      connection.read_request();
      connection.write(c.answer);
    });
    auto wire = WireConnection::open(server.port());
    ASSERT_TRUE(wire) << c.what;
    // The 8 is the body limit in bytes: "12345678" just fits, while nine digits are refused, not
    // shortened, with or without a declared length.
    auto answer = wire->exchange(request_text("GET", "/"), 8);
    // Stops on a mismatch, so an answer that is present below implies that `c.body` holds a value
    // to dereference.
    ASSERT_EQ(answer.has_value(), c.body.has_value()) << c.what;
    if (answer) {
      EXPECT_EQ(answer->body, *c.body) << c.what;
    }
  }
}

TEST(WireConnection, NoServerNoConnection) {
  std::optional<uint16_t> closed_port;
  {
    // Lives only for this block: the port was in use a moment ago, and nothing of this test
    // listens on it once the block ends.
    LoopbackServer server([](Connection&) {});
    closed_port = server.port();
  }
  EXPECT_FALSE(WireConnection::open(*closed_port));
}

}  // namespace
}  // namespace http::testing
