// The answer to one HTTP request: status and headers at once, the body pulled piece by piece
// as it arrives. Move-only, owned by the thread that sent the request; dropping it before the
// end of the body abandons the transfer and closes its connection.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace http {

enum class Error {
  InvalidRequest,  // URL, method or header refused before anything was sent
  InvalidProxy,    // proxy address of an unsupported form
  InvalidOptions,  // client options refused (for example an unreadable extra root)
  Proxy,           // the proxy could not be reached or refused the connection
  Resolve,         // the host name did not resolve
  Connect,         // no connection to the host
  Tls,             // TLS handshake failed, including a refused certificate
  Timeout,         // the connect or whole-request time-out ran out
  Cancelled,       // the stop token was triggered
  Transfer,        // sending or receiving failed part way
  BadResponse,     // the answer's head is not valid HTTP (e.g. an unreadable Content-Length)
};

std::string_view display(Error error);

struct Header {
  std::string name;
  std::string value;
};

struct Transfer;

class Response {
 public:
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  int status() const;
  // Every header of the final answer in the order received, names as sent.
  const std::vector<Header>& headers() const;
  // The values of every header with this name (ASCII case ignored), in order.
  std::vector<std::string_view> header_values(std::string_view name) const;

  // The next piece of the body as libcurl delivers it; nothing at the end of the body.
  base::Result<std::optional<base::Bytes>, Error> next_chunk();

 private:
  friend class Client;
  explicit Response(std::unique_ptr<Transfer> transfer);
  std::unique_ptr<Transfer> transfer_;
};

}  // namespace http
