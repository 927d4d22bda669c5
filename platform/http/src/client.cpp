/*
 * Builds clients, turns a Request into libcurl options, and collects the answer through libcurl's
 * callbacks. Client::send checks the request, takes a session from the pool in the shared state,
 * configures its easy handle, adds it to the session's multi handle and pumps until on_header has
 * seen the final head; on_body then fills the transfer piece by piece. The batch path uses the
 * same sendable, configure and error_of, with on_body keeping the whole body instead. Callbacks
 * get raw pointers to the Transfer and the client state, so both must stay in place while a
 * transfer runs. The mutex guards the idle pools; the options and extra roots are not changed once
 * create() has returned.
 */
#include "http/client.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "transfer.h"

namespace http {
namespace {

constexpr std::string_view kProxySchemes[] = {"http",    "https",  "socks4",
                                              "socks4a", "socks5", "socks5h"};

// Every Client comes from create(), which calls this first, so libcurl is set up before any
// session exists. call_once lets several threads create clients at the same time.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) base::fatal("curl_global_init failed");
  });
}

// Letters, digits and the listed marks only: a method or header name with a space, colon or line
// break could change the shape of the request head. The unsigned char matters, since isalnum is
// undefined for negative values.
bool is_token(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
  });
}

// A line break would start another header line, and a NUL would cut the line short where it is
// passed on as a C string.
bool is_header_value(std::string_view text) {
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// Every certificate of the PEM text, in order; reading stops at the first block that is not one.
std::vector<std::unique_ptr<X509, X509Free>> parse_pem_certificates(std::string_view pem) {
  std::vector<std::unique_ptr<X509, X509Free>> certificates;
  // The BIO reads the caller's text in place without copying it, so it must be freed before that
  // text goes away.
  BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
  if (!bio) return certificates;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    certificates.emplace_back(cert);
  }
  BIO_free(bio);
  // The read that ended the loop leaves its "no start line" on the thread's error queue.
  ERR_clear_error();
  return certificates;
}

// Runs as libcurl sets up each new TLS connection. The store takes its own reference to each root,
// so the shared state keeps its certificates for later connections. The hook comes last and sees
// the context with the roots already added. Either failure ends the connection, and error_of
// reports both codes as Error::Tls.
CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user) {
  const auto* state = static_cast<const Client::State*>(user);
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  for (const auto& root : state->extra_roots) {
    if (!X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), root.get()))
      return CURLE_SSL_CACERT_BADFILE;
  }
  if (state->options.tls.context_hook && !state->options.tls.context_hook(ctx))
    return CURLE_SSL_CONNECT_ERROR;
  return CURLE_OK;
}

// Called by libcurl once per head line. Returning anything but the full size would make libcurl
// abort the transfer, so lines that fit no form are passed over instead.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new head: an interim 1xx answer is followed by the final one.
    transfer->headers.clear();
    transfer->status = 0;
    auto space = line.find(' ');
    // For "HTTP/1.1 200 OK" the space is at 8, so at least 12 characters are needed and the code
    // is read from 9 to 11. A shorter line or a non-digit leaves the status 0.
    if (space != std::string_view::npos && line.size() >= space + 4) {
      auto code = line.substr(space + 1, 3);
      if (std::all_of(code.begin(), code.end(), [](unsigned char c) { return std::isdigit(c); }))
        transfer->status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    }
  } else if (line.empty()) {
    // The blank line ends a head, but only a final one counts: after a 103 the status is below
    // 200, and the wait goes on for the next status line.
    if (transfer->status >= 200) transfer->head_done = true;
  } else if ((line[0] == ' ' || line[0] == '\t') && !transfer->headers.empty()) {
    transfer->headers.back().value += ' ';
    transfer->headers.back().value += line.substr(line.find_first_not_of(" \t"));
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    auto value = line.substr(colon + 1);
    auto first = value.find_first_not_of(" \t");
    value = first == std::string_view::npos ? std::string_view() : value.substr(first);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    transfer->headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  auto* bytes = reinterpret_cast<const uint8_t*>(data);
  if (transfer->whole_body_cap) {
    // A batch keeps the body whole for its reader, and one byte past the cap tells the reader
    // the body is too long: nothing more is taken.
    base::Bytes& body = transfer->pending ? *transfer->pending : transfer->pending.emplace();
    // Room includes the one extra byte. With a cap of 10 and 8 bytes held it is 3: a piece of 2 is
    // taken whole, while a piece of 3 brings the body to 11 and ends the transfer. Returning 0
    // makes libcurl report a write error, which send_all clears when over_cap is set.
    const uint64_t room = *transfer->whole_body_cap + 1 - body.size();
    body.insert(body.end(), bytes, bytes + std::min<uint64_t>(length, room));
    if (length < room) return length;
    transfer->over_cap = true;
    return 0;
  }
  // One piece waits at a time; libcurl keeps the rest until the reader unpauses it.
  if (transfer->pending) {
    // Nothing is lost by refusing the piece: libcurl delivers the same data again after the
    // unpause.
    transfer->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  transfer->pending.emplace(bytes, bytes + length);
  return length;
}

}  // namespace

// Expects a fresh or reset handle, since options left by an earlier request would still apply.
// After the first option that fails, the rest are skipped and false is returned. libcurl copies
// the strings but not the body or the header list, so both live in the transfer. Headers of a
// proxy's CONNECT answer are suppressed, or on_header would take the proxy's 200 for the final
// head.
bool configure(CURL* easy, const Client::State& state, Transfer& transfer) {
  const auto& options = state.options;
  const auto& request = transfer.request;
  bool ok = true;
  auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
  };
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_SSL_ENABLE_ALPN, 0L);
  set(CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_CONNECTTIMEOUT_MS, long(options.connect_timeout.count()));
  set(CURLOPT_TIMEOUT_MS, long(options.request_timeout.count()));
  // An empty proxy and an empty no-proxy list keep the environment's proxy settings out.
  set(CURLOPT_PROXY, options.proxy ? options.proxy->c_str() : "");
  set(CURLOPT_NOPROXY, "");
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // A hook turns libcurl's own checks off even when verify_peer is set, as it replaces them.
  bool verify = options.tls.verify_peer && !options.tls.context_hook;
  set(CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
  set(CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
  if (!state.extra_roots.empty() || options.tls.context_hook) {
    set(CURLOPT_SSL_CTX_FUNCTION, &on_ssl_context);
    set(CURLOPT_SSL_CTX_DATA, const_cast<void*>(static_cast<const void*>(&state)));
  }
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));

  // Setting the post fields turns the request into a POST. The explicit size lets the body hold
  // NUL bytes, which would otherwise end it.
  if (request.body) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body->size()));
    // Never a null pointer: libcurl would then read the body from standard input.
    set(CURLOPT_POSTFIELDS,
        request.body->empty() ? "" : reinterpret_cast<const char*>(request.body->data()));
  }
  // HEAD needs its own option, or libcurl would wait for a body that never comes. For others the
  // method is overridden only where it differs from libcurl's choice: PUT with a body and POST
  // without one are, a plain GET is not.
  if (request.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (request.method != (request.body ? "POST" : "GET")) {
    set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  // A name with nothing after the colon tells libcurl to leave out the header it would add by
  // itself.
  std::vector<std::string> lines = {"Accept:", "Expect:"};
  bool has_content_type = false;
  for (const auto& header : request.headers) {
    lines.push_back(header.name + ": " + header.value);
    has_content_type |= curl_strequal(header.name.c_str(), "content-type") != 0;
  }
  if (request.body && !has_content_type) lines.push_back("Content-Type:");
  for (const auto& line : lines) {
    // On failure the append returns null and leaves the old list intact, so the transfer's pointer
    // is replaced only after the check.
    curl_slist* next = curl_slist_append(transfer.header_list, line.c_str());
    if (!next) return false;
    transfer.header_list = next;
  }
  set(CURLOPT_HTTPHEADER, transfer.header_list);
  return ok;
}

// The URL is only checked for being non-empty; libcurl parses it later, and error_of turns a
// malformed one into InvalidRequest as well.
bool sendable(const Request& request) {
  if (!is_token(request.method) || request.url.empty()) return false;
  return std::all_of(request.headers.begin(), request.headers.end(), [](const Header& header) {
    return is_token(header.name) && is_header_value(header.value);
  });
}

std::string_view display(Error error) {
  switch (error) {
    case Error::InvalidRequest:
      return "invalid request";
    case Error::InvalidProxy:
      return "unsupported proxy address";
    case Error::InvalidOptions:
      return "invalid client options";
    case Error::Proxy:
      return "proxy failed";
    case Error::Resolve:
      return "host name did not resolve";
    case Error::Connect:
      return "connection failed";
    case Error::Tls:
      return "TLS handshake failed";
    case Error::Timeout:
      return "timed out";
    case Error::Cancelled:
      return "cancelled";
    case Error::Transfer:
      return "transfer failed";
    case Error::BadResponse:
      return "invalid HTTP answer";
  }
  // Reached only for a value outside the enumerators; with no default case, compilers can warn
  // when a new one is not handled.
  return "unknown error";
}

Error error_of(CURLcode code, bool via_proxy) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
      return Error::Proxy;
    case CURLE_COULDNT_RESOLVE_HOST:
      return Error::Resolve;
    case CURLE_COULDNT_CONNECT:
      // With a proxy set, the connection libcurl opens is the one to the proxy, so its failure
      // says nothing about the host.
      return via_proxy ? Error::Proxy : Error::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return Error::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_USE_SSL_FAILED:
      return Error::Tls;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return Error::InvalidRequest;
    case CURLE_WEIRD_SERVER_REPLY:
      return Error::BadResponse;
    default:
      return Error::Transfer;
  }
}

Session::Session() : multi(curl_multi_init()), easy(curl_easy_init()) {
  if (!multi || !easy) base::fatal("libcurl could not allocate a handle");
}

Session::~Session() {
  curl_easy_cleanup(easy);
  curl_multi_cleanup(multi);
}

// Hands out the session returned last. The reset clears options that point into the previous
// transfer but keeps open connections, so they can be reused. A new session is made outside the
// lock.
std::unique_ptr<Session> Client::State::take_session() const {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      auto session = std::move(idle_.back());
      idle_.pop_back();
      curl_easy_reset(session->easy);
      return session;
    }
  }
  return std::make_unique<Session>();
}

// When the pool is full the session is destroyed with the parameter, after the lock has been
// released, and its connections close with it.
void Client::State::return_session(std::unique_ptr<Session> session) const {
  std::lock_guard lock(mutex_);
  if (idle_.size() < kMaxIdle) idle_.push_back(std::move(session));
}

base::Result<Client, Error> Client::create(ClientOptions options) {
  global_init();
  auto state = std::make_shared<State>();
  if (options.proxy && !proxy_is_supported(*options.proxy)) return base::fail(Error::InvalidProxy);
  if (!options.tls.extra_root_pem.empty()) {
    state->extra_roots = parse_pem_certificates(options.tls.extra_root_pem);
    // A bundle is refused only if no certificate could be read from it; those before an unreadable
    // block are kept.
    if (state->extra_roots.empty()) return base::fail(Error::InvalidOptions);
  }
  state->options = std::move(options);
  return Client(std::move(state));
}

base::Result<Response, Error> Client::send(Request request, std::stop_token stop) const {
  // Both checks come before a session is taken, so a refused or already cancelled request costs no
  // handle.
  if (!sendable(request)) return base::fail(Error::InvalidRequest);
  if (stop.stop_requested()) return base::fail(Error::Cancelled);
  auto transfer = std::make_unique<Transfer>(state_, state_->take_session(), std::move(request),
                                             std::move(stop));
  if (!configure(transfer->session->easy, *state_, *transfer))
    return base::fail(Error::InvalidRequest);
  if (curl_multi_add_handle(transfer->session->multi, transfer->session->easy) != CURLM_OK)
    return base::fail(Error::Transfer);
  // Set only once libcurl has accepted the handle, so the flag is true just while the easy handle
  // belongs to the multi handle.
  transfer->added = true;
  TRY(transfer->pump_until_head());
  return Response(std::move(transfer));
}

bool proxy_is_supported(std::string_view proxy) {
  auto sep = proxy.find("://");
  if (sep == std::string_view::npos || sep + 3 == proxy.size()) return false;
  std::string scheme(proxy.substr(0, sep));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return std::find(std::begin(kProxySchemes), std::end(kProxySchemes), scheme) !=
         std::end(kProxySchemes);
}

bool is_pem_certificate(std::string_view pem) { return !parse_pem_certificates(pem).empty(); }

// Guessing the scheme lets "example.com/x" parse, and unknown schemes are accepted too, so a host
// returned here does not mean that send() would fetch the URL.
std::optional<std::string> curl_url_host(std::string_view url) {
  CURLU* handle = curl_url();
  if (!handle) return std::nullopt;
  std::optional<std::string> out;
  // libcurl wants a NUL-terminated string, which a view does not promise.
  std::string text(url);
  char* host = nullptr;
  if (curl_url_set(handle, CURLUPART_URL, text.c_str(),
                   CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    std::string value(host);
    // libcurl returns an IPv6 host in its brackets: "[::1]" becomes "::1".
    if (value.size() >= 2 && value.front() == '[' && value.back() == ']')
      value = value.substr(1, value.size() - 2);
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    out = std::move(value);
  }
  // The host string is libcurl's allocation and is released with its own function; on a failed
  // parse the pointer is still null, which curl_free accepts.
  curl_free(host);
  curl_url_cleanup(handle);
  return out;
}

}  // namespace http
