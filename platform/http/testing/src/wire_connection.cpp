#include "http/testing/wire_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace http::testing {

namespace {

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter because tolower is undefined for negative values, which a plain char
           // above 127 can be.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimmed(std::string_view text) {
  size_t first = text.find_first_not_of(" \t");
  // Text of blanks alone ends here; otherwise substr would be given npos and throw. For "  a b "
  // the blanks end at 2 and the last letter is at 4, so 3 characters remain.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The status and headers of a head without its final empty line; nothing when it is not
// an HTTP/1.x answer.
std::optional<WireAnswer> parse_head(std::string_view head) {
  size_t end = head.find("\r\n");
  std::string_view status_line = head.substr(0, end);
  // Twelve characters are the length of "HTTP/1.1 200", the shortest line accepted; a reason
  // phrase is not required.
  if (!status_line.starts_with("HTTP/1.") || status_line.size() < 12 || status_line[8] != ' ')
    return std::nullopt;
  WireAnswer answer;
  auto code = status_line.substr(9, 3);
  auto [ptr, ec] = std::from_chars(code.data(), code.data() + code.size(), answer.status);
  // from_chars stops at the first character that is no digit, so the pointer check is what refuses
  // a code such as "20x".
  if (ec != std::errc() || ptr != code.data() + code.size()) return std::nullopt;
  // end is the line break before the next header. On the last line find gives npos, the length
  // becomes larger than what is left, and substr cuts it to the end of the head.
  while (end != std::string_view::npos) {
    size_t start = end + 2;
    end = head.find("\r\n", start);
    std::string_view line = head.substr(start, end - start);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    answer.headers.emplace_back(std::string(line.substr(0, colon)),
                                std::string(trimmed(line.substr(colon + 1))));
  }
  return answer;
}

}  // namespace

// The first match wins, and a missing header looks the same as one with an empty value.
std::string WireAnswer::header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (same_name(field, name)) return value;
  }
  return {};
}

// Headers are written as given, unchecked, after a fixed Host line. Content-Length is added for a
// body that is not empty, so callers should not pass one as well.
std::string request_text(std::string_view method, std::string_view target, std::string_view body,
                         const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string text;
  text.reserve(128 + body.size());
  text.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  for (const auto& [name, value] : headers) text.append(name).append(": ").append(value) += "\r\n";
  if (!body.empty()) text.append("Content-Length: ").append(std::to_string(body.size())) += "\r\n";
  text.append("\r\n").append(body);
  return text;
}

std::optional<WireConnection> WireConnection::open(uint16_t port,
                                                   std::chrono::milliseconds timeout) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  WireConnection connection(fd);
  // 1500 ms becomes 1 s and 500000 µs. A time-out of 0 would mean no limit at all to the socket.
  // On Linux the send limit also bounds connect, so both are set before it.
  timeval limit{timeout.count() / 1000, static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  // Without this, small writes could be held back until earlier ones are acknowledged, which would
  // delay a request sent in pieces.
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return std::nullopt;
  return connection;
}

WireConnection::WireConnection(WireConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)) {}

WireConnection& WireConnection::operator=(WireConnection&& other) noexcept {
  // Moving onto itself would otherwise close the socket that is to be kept.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

WireConnection::~WireConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool WireConnection::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(size_t(sent));
  }
  return true;
}

// Appends whatever one recv delivers. A close, a time-out and an error all give false.
bool WireConnection::fill() {
  char chunk[16384];
  ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
  if (got <= 0) return false;
  buffer_.append(chunk, size_t(got));
  return true;
}

std::optional<WireAnswer> WireConnection::read(size_t body_limit) {
  size_t head_end;
  while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return std::nullopt;
  }
  // parse_head copies names and values out of the view, so the head can be erased from the buffer
  // right after.
  auto answer = parse_head(std::string_view(buffer_).substr(0, head_end));
  buffer_.erase(0, head_end + 4);
  // Bodies are delimited by Content-Length or by the close; an answer with a transfer coding is
  // refused, not decoded.
  if (!answer || !answer->header("Transfer-Encoding").empty()) return std::nullopt;

  std::string length_text = answer->header("Content-Length");
  if (length_text.empty()) {
    // These statuses have no body by the protocol, so waiting for the close would hang on a kept
    // connection.
    if (answer->status < 200 || answer->status == 204 || answer->status == 304) return answer;
    // Reading continues at exactly body_limit bytes, since one more byte is what shows that the
    // body is too long.
    while (buffer_.size() <= body_limit && fill()) {
    }
    if (buffer_.size() > body_limit) return std::nullopt;
    answer->body = std::exchange(buffer_, {});
    return answer;
  }
  size_t length = 0;
  auto [ptr, ec] =
      std::from_chars(length_text.data(), length_text.data() + length_text.size(), length);
  // The whole text must be a number: "5, 5" and "+5" are refused. The limit is checked before
  // waiting for the body.
  if (ec != std::errc() || ptr != length_text.data() + length_text.size() || length > body_limit)
    return std::nullopt;
  while (buffer_.size() < length) {
    if (!fill()) return std::nullopt;
  }
  answer->body = buffer_.substr(0, length);
  // Whatever follows the body is the start of the next answer and stays in the buffer.
  buffer_.erase(0, length);
  return answer;
}

// The request is written whole before anything is read. Answers to requests written earlier come
// first, so this pairs up properly when none is outstanding.
std::optional<WireAnswer> WireConnection::exchange(std::string_view request, size_t body_limit) {
  if (!write(request)) return std::nullopt;
  return read(body_limit);
}

}  // namespace http::testing
