/*
 * Builds relay clients and carries their requests. Both factories go through build, which judges
 * the address, the pin and the proxy settings before it creates the HTTP client, and refuses
 * rather than falling back to a weaker connection. After that, send and send_all turn each
 * RelayRequest into an HTTP request on the stored base and translate transport errors, but leave
 * the status for the caller to judge. For a pinned client, the TLS setup and the client share one
 * verdict object, from which tls_pin_refusal later reads why a pin failed.
 */
#include "messenger_relay_client/relay_client.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <iterator>

#include "base/debug_text.h"
#include "base/network_hold.h"
#include "messenger_relay_client/base_address.h"
#include "messenger_relay_client/spki_verifier.h"
#include "messenger_relay_client/tls_ca_file.h"

namespace messenger_relay_client {
namespace {

using Kind = RelayClientError::Kind;

std::string scheme_of(std::string_view base) {
  std::string scheme;
  auto colon = base.find(':');
  if (colon == std::string_view::npos) return scheme;
  for (char c : base.substr(0, colon)) scheme += char(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

RelayConnectRefused refuse(RelayClientError error) { return {error}; }

}  // namespace

RelayClientError RelayConnectRefused::into_relay_error() const {
  if (const auto* error = std::get_if<RelayClientError>(&reason)) return *error;
  // All pin refusals collapse into this one kind; a caller that needs the exact reason must use
  // with_transport_pinned.
  return Kind::RelayUnavailable;
}

std::string debug(const RelayConnectRefused& refused) {
  auto optional_text = [](const std::optional<std::string>& text) {
    return text ? "Some(" + base::debug_quoted(*text) + ")" : std::string("None");
  };
  // One visitor serves both levels: the outer reason and, by visiting again with itself, the pin
  // refusal nested in it. A local struct can't use the function's local variables, hence the
  // reference to optional_text.
  struct Text {
    decltype(optional_text)& optional;
    std::string operator()(const RelayClientError& error) const {
      return "Relay(" + display(error) + ")";
    }
    std::string operator()(const RelayTlsPinRefused& pin) const {
      return "TlsPin(" + std::visit(*this, pin) + ")";
    }
    std::string operator()(const PinRefusedNoPin&) const { return "NoPin"; }
    std::string operator()(const PinRefusedNotHttps&) const { return "NotHttps"; }
    std::string operator()(const PinRefusedMismatch& m) const {
      return "Mismatch { pinned: " + base::debug_quoted(m.pinned) +
             ", pinned_next: " + optional(m.pinned_next) + ", presented: " + optional(m.presented) +
             " }";
    }
    std::string operator()(const PinRefusedUnproven& u) const {
      return "Unproven { pinned: " + base::debug_quoted(u.pinned) + " }";
    }
  };
  return std::visit(Text{optional_text}, refused.reason);
}

// Refuses what could change the meaning of a URL path: separators, "..", control bytes and an
// empty text. "a.b" passes, "a..b" doesn't. Spaces and bytes above 0x7F pass here; the cast keeps
// the latter from counting as negative and so as control bytes. requests::check_id is the stricter
// form.
base::Result<void, RelayClientError> check_identifier(std::string_view identifier) {
  bool bad = identifier.empty() || identifier.find_first_of("/?#") != std::string_view::npos ||
             identifier.find("..") != std::string_view::npos ||
             std::any_of(identifier.begin(), identifier.end(),
                         [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
  if (bad) return base::fail(RelayClientError(Kind::Malformed));
  return base::ok();
}

base::Result<RelayClient, RelayConnectRefused> RelayClient::build(std::string_view base,
                                                                  const TransportConfig& config) {
  std::shared_ptr<PinVerdicts> verdicts;
  std::optional<http::TlsOptions> pinned;
  if (config.tls_pin) {
    if (!base.starts_with("https://")) return base::fail(RelayConnectRefused{PinRefusedNotHttps{}});
    // A pin setting without a current pin is an error and never means an unpinned connection.
    if (!config.tls_pin->current) return base::fail(RelayConnectRefused{PinRefusedNoPin{}});
    verdicts = std::make_shared<PinVerdicts>();
    pinned = pinned_tls_config(*config.tls_pin, verdicts);
    if (!pinned) return base::fail(refuse(Kind::RelayUnavailable));
  }

  // Only http and https are fetched, and libcurl must see the same host that the rules below
  // judge; a base that parses differently for the two is refused.
  std::string scheme = scheme_of(base);
  auto host = base_host(base);
  if ((scheme != "http" && scheme != "https") || !host || http::curl_url_host(base) != host)
    return base::fail(refuse(Kind::RelayUnavailable));
  bool loopback = base_is_loopback(base);
  bool onion = base_is_onion(base);
  // Plain http is accepted only for a loopback or onion base.
  if (scheme == "http" && !loopback && !onion) return base::fail(refuse(Kind::RelayUnavailable));

  bool proxied = config.use_proxy;
  // An onion name must never reach the system resolver.
  if (onion && !proxied) return base::fail(refuse(Kind::ProxyRequired));
  auto timeouts = transport_timeouts(config);
  http::ClientOptions options{.connect_timeout = timeouts.connect,
                              .request_timeout = timeouts.request,
                              .stall_timeout = timeouts.stall};
  // A config that demands a proxy but doesn't switch it on is refused; going on would connect
  // directly.
  if (!proxied && config.proxy_required) return base::fail(refuse(Kind::ProxyRequired));
  if (proxied) {
    if (!config.proxy_url) return base::fail(refuse(Kind::ProxyRequired));
    options.proxy = normalize_proxy_url(*config.proxy_url);
  }
  if (pinned) {
    // Replaces the TLS options as a whole, so the loopback exception and the extra roots below
    // don't apply to a pinned client.
    options.tls = std::move(*pinned);
  } else {
    // The local relay presents a self-signed certificate.
    options.tls.verify_peer = !(base.starts_with("https://") && loopback);
    options.tls.extra_root_pem = tls_ca_pem();
  }

  auto http = http::Client::create(options);
  // An extra root PEM that can't be used mustn't prevent the client from being built, so creation
  // is tried once more without it. The cause of the first failure isn't examined: a bad proxy also
  // gets the second try, and the error of that try is the one reported.
  if (!http.has_value() && !options.tls.extra_root_pem.empty()) {
    options.tls.extra_root_pem.clear();
    http = http::Client::create(options);
  }
  if (!http.has_value()) {
    return base::fail(refuse(http.error() == http::Error::InvalidProxy ? Kind::ProxyRequired
                                                                       : Kind::RelayUnavailable));
  }

  // Request paths start with a slash, so trailing ones are cut: a base ending in "host//" is
  // stored as "host", and joining gives "host/v1/relay/info".
  std::string stored(base);
  while (stored.ends_with('/')) stored.pop_back();
  return RelayClient(std::move(stored), config.tls_pin, std::move(verdicts),
                     std::move(http).value(), config.max_body_bytes, proxied);
}

base::Result<RelayClient, RelayClientError> RelayClient::with_transport(
    std::string_view base, const TransportConfig& config) {
  auto client = build(base, config);
  if (!client.has_value()) return base::fail(client.error().into_relay_error());
  return std::move(client).value();
}

base::Result<RelayClient, RelayConnectRefused> RelayClient::with_transport_pinned(
    std::string_view base, const TransportConfig& config, const RelayTlsPin& pin) {
  return build(base, config.with_tls_pin(pin));
}

std::optional<RelayTlsPinRefused> RelayClient::tls_pin_refusal() const {
  // A client built without a pin has neither member set, so it reports no refusal.
  if (!pin_ || !verdicts_) return std::nullopt;
  return verdicts_->refusal(*pin_);
}

namespace {

http::Request http_request(const std::string& base, RelayRequest request) {
  http::Request out{.method = std::move(request.method),
                    .url = base + request.path,
                    .headers = std::move(request.headers),
                    .body = std::move(request.body),
                    .slow_to_answer = request.slow_to_answer};
  if (request.json) out.headers.push_back({"content-type", "application/json"});
  return out;
}

RelayClientError relay_error(http::Error error) {
  // libcurl itself refuses some answers, e.g. a Content-Length that is not a number.
  if (error == http::Error::BadResponse) return RelayClientError(Kind::Malformed);
  // These two can occur after the request has left, so the relay may already have acted on it.
  // They are kept apart from failures that map to no_answer.
  if (error == http::Error::Timeout || error == http::Error::Transfer)
    return RelayClientError::no_answer_after_sending();
  return RelayClientError::no_answer();
}

}  // namespace

// Success means only that an HTTP answer arrived: a 500 comes back as a value, so each caller must
// check the status itself or through a reader that does.
base::Result<http::Response, RelayClientError> RelayClient::send(RelayRequest request,
                                                                 std::stop_token stop) const {
  // A thread that holds a transaction open for its caller never waits on a relay.
  assert(!base::network_held_here() && "relay request started during a network hold");
  auto response = http_.send(http_request(base_, std::move(request)), std::move(stop));
  if (!response.has_value()) return base::fail(relay_error(response.error()));
  return std::move(response).value();
}

std::vector<base::Result<http::Response, RelayClientError>> RelayClient::send_all(
    std::vector<RelayRequest> requests, size_t window, std::stop_token stop,
    const std::function<void(size_t)>& answered) const {
  assert(!base::network_held_here() && "relay request started during a network hold");
  std::vector<http::Request> out;
  out.reserve(requests.size());
  for (RelayRequest& request : requests) out.push_back(http_request(base_, std::move(request)));
  std::vector<base::Result<http::Response, RelayClientError>> answers;
  answers.reserve(out.size());
  // The body limit is passed along here, whereas send leaves it to whoever reads the response.
  // Each response yields one entry in the same order, so a failed one keeps its place.
  for (auto& response :
       http_.send_all(std::move(out), window, max_body_bytes_, std::move(stop), answered)) {
    if (response.has_value()) {
      answers.push_back(std::move(response).value());
    } else {
      answers.push_back(base::fail(relay_error(response.error())));
    }
  }
  return answers;
}

}  // namespace messenger_relay_client
