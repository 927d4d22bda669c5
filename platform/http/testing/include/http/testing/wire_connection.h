// A blocking HTTP/1.1 client connection for tests and load drivers of servers on 127.0.0.1:
// requests go out byte for byte as the caller wrote them (request_text() writes the usual
// ones), answers are read one after the other on the same keep-alive connection. Every read
// and write waits at most the connection's time-out. One thread may write while another reads;
// otherwise single-threaded use.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http::testing {

struct WireAnswer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::string body;

  // The value of the first header with this name (ASCII case ignored); empty when absent.
  std::string header(std::string_view name) const;
};

// "METHOD target HTTP/1.1" with Host: 127.0.0.1, the given headers and, when there is a body,
// its Content-Length, then the body.
std::string request_text(std::string_view method, std::string_view target,
                         std::string_view body = {},
                         const std::vector<std::pair<std::string, std::string>>& headers = {});

class WireConnection {
 public:
  // Nothing when the connection cannot be made.
  static std::optional<WireConnection> open(
      uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  WireConnection(WireConnection&&) noexcept;
  WireConnection& operator=(WireConnection&&) noexcept;
  ~WireConnection();

  // Writes all of `bytes`; false once the peer stopped taking them or the time-out ran out.
  bool write(std::string_view bytes);
  // The next answer. Its body is Content-Length bytes or, without that header, everything up
  // to the end of the stream (none for 1xx, 204 and 304; answers to HEAD are not read right).
  // Nothing when the connection ends or times out first, the head is not HTTP/1.x, the body
  // is chunked or longer than `body_limit`.
  std::optional<WireAnswer> read(size_t body_limit = size_t(1) << 20);
  // write() then read().
  std::optional<WireAnswer> exchange(std::string_view request, size_t body_limit = size_t(1) << 20);

 private:
  explicit WireConnection(int fd) : fd_(fd) {}
  // Reads more into buffer_; false at the end of the stream, on a time-out or an error.
  bool fill();

  int fd_ = -1;
  std::string buffer_;  // bytes read past the last answer
};

}  // namespace http::testing
