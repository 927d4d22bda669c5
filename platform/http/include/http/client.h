// HTTP/1.1 client over libcurl: one Client holds the settings and small pools of connections;
// each send() and send_all() blocks its calling thread and is meant for a blocking pool. A Client
// is immutable after create() and may be shared by any number of threads; a Response belongs to
// one thread.
#pragma once

#include <openssl/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "http/response.h"

namespace http {

struct Request {
  std::string method = "GET";
  std::string url;
  // Sent exactly as given, besides Host and Content-Length; no default Accept, Expect,
  // Content-Type or User-Agent is ever added.
  std::vector<Header> headers;
  std::optional<base::Bytes> body;
  // The peer asks another service before it answers (a chain gateway, say): the client's stall
  // time-out does not apply, only its request time-out.
  bool slow_to_answer = false;
};

// Called for every new TLS connection with the context the connection is about to use; it
// returns false to refuse the connection. With a hook installed the client does no
// certificate or host-name checks of its own: the hook is the whole of peer verification.
using TlsContextHook = std::function<bool(SSL_CTX*)>;

struct TlsOptions {
  // Chain to the system's roots (plus extra_root_pem) and a host-name check.
  bool verify_peer = true;
  // PEM certificates (one or a bundle) trusted in addition to the system's roots; empty for
  // none.
  std::string extra_root_pem;
  TlsContextHook context_hook;
};

struct ClientOptions {
  std::chrono::milliseconds connect_timeout{5000};
  // From sending the request to the end of the response body.
  std::chrono::milliseconds request_timeout{15000};
  // A transfer that neither sends nor receives a byte for this long (once connected) ends with
  // Timeout, however much of the request time-out is left: a peer that takes a request and
  // never answers costs this, not the whole request time-out. Whole seconds; 0 for none.
  std::chrono::seconds stall_timeout{0};
  // "scheme://host:port" with scheme http, https, socks4, socks4a, socks5 or socks5h. Without
  // one no proxy is used at all, whatever the environment says.
  std::optional<std::string> proxy;
  TlsOptions tls;
};

class Client {
 public:
  // Fails with InvalidProxy for a proxy address of another form and InvalidOptions for an
  // extra root text that holds no PEM certificate.
  static base::Result<Client, Error> create(ClientOptions options);

  // Sends the request and returns once the answer's head has arrived; the body is then read
  // from the Response. Redirects are never followed; only http and https URLs are fetched.
  // A stop request aborts the transfer at once, here or while the body is read.
  base::Result<Response, Error> send(Request request, std::stop_token stop = {}) const;

  // Many small exchanges with one peer, each as send() makes it, run together from the calling
  // thread: at most `window` at once, each over a connection kept between calls, under the
  // client's time-outs, its whole answer taken before it is handed back (at most `body_cap`
  // bytes of a body and one more, so that a reader under that cap refuses a longer one). The
  // answers in the requests' order. A peer that gave one request no answer (anything but
  // InvalidRequest and BadResponse) is asked nothing more: the requests not yet started fail
  // Cancelled, as do all those unfinished when a stop request aborts them. `answered`, when
  // given, is called on the calling thread with a request's index as soon as its answer is
  // taken: how a caller sees that a peer with many requests still answers.
  std::vector<base::Result<Response, Error>> send_all(
      std::vector<Request> requests, size_t window, uint64_t body_cap, std::stop_token stop = {},
      const std::function<void(size_t)>& answered = {}) const;

  struct State;

 private:
  explicit Client(std::shared_ptr<const State> state) : state_(std::move(state)) {}
  std::shared_ptr<const State> state_;
};

// Whether ClientOptions::proxy takes this address (its scheme is one of those listed there).
bool proxy_is_supported(std::string_view proxy);
// Whether the text holds at least one PEM certificate, as TlsOptions::extra_root_pem takes it.
bool is_pem_certificate(std::string_view pem);

// The host that libcurl itself will connect to for this URL (lower-case, IPv6 without
// brackets), or nothing when libcurl cannot parse it.
std::optional<std::string> curl_url_host(std::string_view url);

}  // namespace http
