// Fuzz target: the server's request parsing path. Bytes arrive as a connection would deliver
// them, in reads of a size the first byte picks, through Beast's parser for the head and the
// server's own body step (parse_body) under the server's limits; each request read whole becomes
// a plain Request, each failure gets its refusal, until the stream ends or a request does not
// keep the connection alive. A first byte below 0x80 shrinks the limits so that short inputs
// reach them; from 0x80 on the server's real limits apply, for inputs up to 128 KiB
// (`make fuzz` runs this target with -max_len=131072) whose chunk lines and trailers pass them.
#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <string_view>

#include "http/server/request_parser.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

// A synchronous read stream over bytes in memory, `step` bytes per read at most.
class MemoryStream {
 public:
  MemoryStream(std::string_view bytes, size_t step) : rest_(bytes), step_(step) {}

  template <class Buffers>
  size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    if (rest_.empty()) {
      ec = asio::error::eof;
      return 0;
    }
    ec = {};
    size_t n =
        asio::buffer_copy(buffers, asio::buffer(rest_.data(), std::min(step_, rest_.size())));
    rest_.remove_prefix(n);
    return n;
  }
  template <class Buffers>
  size_t read_some(const Buffers& buffers) {
    boost::system::error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  std::string_view rest_;
  size_t step_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool real_limits = data[0] >= 0x80;
  http::server::ServerOptions options;
  size_t step = size_t(data[0] & 0x7f) + 1;
  if (real_limits) {
    step *= 512;
  } else {
    options.header_limit = 4096;
    options.body_limit = 65536;
  }
  MemoryStream stream(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), step);
  beast::flat_buffer buffer;
  for (int requests = 0; requests < 64; ++requests) {
    http::server::RequestParser parser;
    http::server::limit_parser(parser, options);
    boost::system::error_code ec;
    bhttp::read_header(stream, buffer, parser, ec);
    while (!ec) {
      auto held = buffer.data();
      auto body = http::server::parse_body(
          parser, std::string_view(static_cast<const char*>(held.data()), held.size()), options);
      buffer.consume(body.consumed);
      if (body.kind == http::server::BodyStep::Kind::Done) break;
      if (body.kind == http::server::BodyStep::Kind::Failed) {
        ec = body.ec;
        break;
      }
      size_t n = stream.read_some(buffer.prepare(step), ec);
      buffer.commit(n);
    }
    if (ec) {
      (void)http::server::refusal_for(ec, options);
      break;
    }
    bool keep_alive = parser.get().keep_alive();
    auto request = http::server::to_request(parser.release());
    (void)http::server::has_json_content_type(request);
    (void)request.header("content-length");
    if (!keep_alive) break;
  }
  return 0;
}
