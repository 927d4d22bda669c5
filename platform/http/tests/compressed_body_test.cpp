// Bodies sent compressed ("Content-Encoding: br") read over a real loopback connection and
// decoded piece by piece: the decoded body is what was compressed, the cap bounds what is
// decoded (a stream of a few kilobytes that would decode to hundreds of megabytes stops at the
// cap), and a stream that does not decode, or a coding no reader decodes, is refused.
#include <gtest/gtest.h>

#include <string>

#include "http/capped_body.h"
#include "http/client.h"
#include "http/server/content_coding.h"
#include "http/testing/loopback_server.h"

namespace http {
namespace {

namespace t = http::testing;
using Kind = BodyRefusal::Kind;

std::string listing(size_t entries) {
  std::string out = "[";
  for (size_t i = 0; i < entries; ++i)
    out += R"({"label":"relay-)" + std::to_string(i) + R"(","https":"https://r)" +
           std::to_string(i) + R"(.example"},)";
  out.back() = ']';
  return out;
}

base::Result<base::Bytes, BodyRefusal> read_served(std::string raw_answer, uint64_t cap) {
  t::LoopbackServer server(t::respond_with(std::move(raw_answer)));
  auto client = Client::create({}).value();
  auto response = client.send({.url = server.base() + "/list", .headers = {accept_compressed()}});
  EXPECT_TRUE(response.has_value());
  if (!response) return base::fail(BodyRefusal{Kind::ReadFailed});
  return read_body_under_cap(std::move(response).value(), cap);
}

TEST(CompressedBody, ReadDecodedUnderTheCapOrRefused) {
  const std::string list = listing(20000);
  const std::string wire = http::server::compressed(list).value();
  ASSERT_LT(wire.size() * 4, list.size());
  const std::string bomb = http::server::compressed(std::string(64 << 20, '0')).value();
  struct Case {
    const char* name;
    std::string answer;
    uint64_t cap;
    std::optional<std::string> body;  // none: refused
    Kind refusal = Kind::OverCap;
  } cases[] = {
      {"a compressed list, decoded", t::http_response(200, wire, "Content-Encoding: br\r\n"),
       list.size(), list},
      {"a coding written in capitals", t::http_response(200, wire, "Content-Encoding:  BR \r\n"),
       list.size(), list},
      {"identity", t::http_response(200, list, "Content-Encoding: identity\r\n"), list.size(),
       list},
      {"one byte past the cap decoded", t::http_response(200, wire, "Content-Encoding: br\r\n"),
       list.size() - 1, std::nullopt},
      {"64 MiB from a few hundred bytes", t::http_response(200, bomb, "Content-Encoding: br\r\n"),
       1 << 20, std::nullopt},
      {"a cut stream",
       t::http_response(200, wire.substr(0, wire.size() / 2), "Content-Encoding: br\r\n"),
       list.size(), std::nullopt, Kind::BadEncoding},
      {"bytes past the stream's end", t::http_response(200, wire + "x", "Content-Encoding: br\r\n"),
       list.size(), std::nullopt, Kind::BadEncoding},
      {"plain text sent as br", t::http_response(200, list, "Content-Encoding: br\r\n"),
       list.size(), std::nullopt, Kind::BadEncoding},
      {"a coding no reader decodes", t::http_response(200, wire, "Content-Encoding: gzip\r\n"),
       list.size(), std::nullopt, Kind::BadEncoding},
      {"br twice", t::http_response(200, wire, "Content-Encoding: br, br\r\n"), list.size(),
       std::nullopt, Kind::BadEncoding},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_served(std::move(c.answer), c.cap);
    if (c.body) {
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(std::string(read->begin(), read->end()), *c.body);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().kind, c.refusal);
    }
  }
}

// The decoder itself: the small stream of 64 MiB of zeros, handed over whole, is
// decoded only up to the cap and one step past it before it is refused.
TEST(CompressedBody, DecodingStopsAtTheCap) {
  const std::string bomb = http::server::compressed(std::string(64 << 20, '0')).value();
  ASSERT_LT(bomb.size(), 4096u);
  constexpr uint64_t kCap = 1 << 20;
  CompressedBody decoder;
  base::Bytes out;
  auto decoded = decoder.decode(base::as_bytes(bomb), out, kCap);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().kind, Kind::OverCap);
  EXPECT_LE(out.size(), kCap);
  EXPECT_LE(decoder.decoded(), kCap + CompressedBody::kStep);
  EXPECT_GT(decoder.decoded(), kCap);
}

}  // namespace
}  // namespace http
