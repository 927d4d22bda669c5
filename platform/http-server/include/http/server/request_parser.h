// The request side of a server connection: Beast's parser under the server's limits, the
// answer a failed read gets and the plain Request a parsed message becomes. Shared by every
// connection and the parsing fuzz target; a parser belongs to one connection's thread.
#pragma once

#include <boost/beast/http.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "http/server/message.h"
#include "http/server/server.h"

namespace http::server {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// Sets the header and body limits of `options` on a fresh parser.
void limit_parser(RequestParser& parser, const ServerOptions& options);

// Where the body of a request whose head has been read stands after parse_body.
struct BodyStep {
  enum class Kind { Done, NeedMore, Failed } kind = Kind::NeedMore;
  boost::system::error_code ec;  // Failed: what refusal_for answers
  size_t consumed = 0;           // bytes of `held` the parser took, for the caller to consume
};

// Feeds the body bytes `held` (what the connection's buffer holds) to `parser` and says how
// many it took. Each call to
// the parser sees at most `header_limit` bytes, so that a chunk line, its extensions or the
// trailer section can never grow past the head limit: longer, they fail as header_limit (431)
// before more of them is buffered. An exception from the parser fails the request as a
// connection fault (counted): header_limit for a field too long for it, else a fault (500).
BodyStep parse_body(RequestParser& parser, std::string_view held, const ServerOptions& options);

// The error of a connection fault, which refusal_for answers 500.
boost::system::error_code fault_error();

// The answer to a read that failed with `ec`: 413, 431, 400 or, for a fault, 500; nothing when
// the connection is simply to be closed (end of stream, time-out, broken connection).
std::optional<Response> refusal_for(const boost::system::error_code& ec,
                                    const ServerOptions& options);

// The path a target names: an origin-form target ("/a/b?q") before its "?", an absolute-form
// one ("http://host:8090/a/b?q", which RFC 9112 has a server accept) the same after its
// authority, "/" when it has no path.
std::string path_of_target(std::string_view target);

// The plain request of a parsed message, routed on path_of_target of its target.
Request to_request(boost::beast::http::request<boost::beast::http::string_body> message);

}  // namespace http::server
