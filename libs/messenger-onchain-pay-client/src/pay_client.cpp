/*
 * Talks HTTP to one payment gateway and returns only answers that passed its checks. A factory
 * fixes the address and transport, expect_network may then bind a network, and the const request
 * methods follow. Each of these sends, reads the body under the size cap, parses it and checks the
 * network before handing anything over; the first failing step ends the call. broadcast and
 * submit_package judge the status themselves, because their refusals carry a body worth reading.
 */
#include "messenger_onchain_pay/client/pay_client.h"

#include <algorithm>
#include <chrono>

#include "base/utf8.h"
#include "json/codec.h"
#include "messenger_onchain_pay/client/pay_requests.h"
#include "messenger_registration/network_label.h"
#include "messenger_relay_client/base_address.h"
#include "messenger_relay_client/response_reading.h"
#include "messenger_relay_client/tls_ca_file.h"
#include "messenger_relay_client/transport_config.h"

namespace messenger_onchain_pay::client {
namespace {

using Kind = ClientError::Kind;
namespace relay = messenger_relay_client;

// Endpoint paths begin with "/", so a slash kept here would be doubled in the request URL.
std::string without_trailing_slashes(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base);
}

// A member kept only when it is a text; any other value counts as absent.
struct TextIfText {
  std::optional<std::string> text;
};

struct TextIfTextForm {
  static base::Result<void, wire_json::JsonError> read(wire_json::Reader& r, TextIfText& out) {
    if (r.peek() != wire_json::Token::String) {
      out.text.reset();
      // The value must still be consumed, or the reader could not go on to the next member.
      return r.skip_value();
    }
    return wire_json::read(r, out.text.emplace());
  }
  static void write(wire_json::Writer& w, const TextIfText& value) {
    wire_json::write(w, value.text);
  }
};

// The network a package verdict names, beside the members the verdict's own reader takes.
struct PackageAnswerNetwork {
  static constexpr std::string_view kJsonName = "PackageAnswerNetwork";
  TextIfText network;
  template <class V>
  void fields(V& v) {
    v("network", network, wire_json::defaulted, TextIfTextForm{});
  }
};

struct BroadcastAnswer {
  static constexpr std::string_view kJsonName = "BroadcastAnswer";
  TextIfText network;
  // Optional so that a missing txid passes the parser and is judged in broadcast, after the
  // network check.
  std::optional<std::string> txid;
  template <class V>
  void fields(V& v) {
    v("network", network, wire_json::defaulted, TextIfTextForm{});
    v("txid", txid);
  }
};

}  // namespace

PayClient::PayClient(std::string base, http::Client http)
    : base_(std::move(base)), http_(std::move(http)) {}

base::Result<PayClient, ClientError> PayClient::create(std::string_view base,
                                                       std::optional<std::string_view> proxy,
                                                       bool proxy_required,
                                                       uint64_t timeout_secs) {
  bool loopback = relay::base_is_loopback(base);
  bool exempt = loopback || relay::base_is_onion(base);
  if (base.size() >= 7 && base.starts_with("http://") && !exempt)
    return base::fail(ClientError(Kind::InsecureTransport));
  if (!exempt) return base::fail(ClientError(Kind::SpkiPinMissing));
  // The exemption judged on one reading of the base must hold for the host libcurl reaches.
  if (http::curl_url_host(base) != relay::base_host(base))
    return base::fail(ClientError(Kind::InsecureTransport));

  http::ClientOptions options;
  options.connect_timeout = std::chrono::seconds(5);
  // At least one second, because libcurl takes a time-out of 0 as no limit.
  options.request_timeout = std::chrono::seconds(std::max<uint64_t>(1, timeout_secs));
  // A given proxy is used whether or not one is required. A required but missing one stops here,
  // before a client exists that could connect directly.
  if (proxy) {
    options.proxy = relay::normalize_proxy_url(*proxy);
  } else if (proxy_required) {
    return base::fail(ClientError(Kind::ProxyRequired));
  }
  // A gateway on this machine presents a certificate of its own making.
  options.tls.verify_peer = !(base.starts_with("https://") && loopback);
  // The process setting, not the environment, which the network layer changes while clients
  // are built.
  options.tls.extra_root_pem = relay::tls_ca_pem();

  auto built = http::Client::create(options);
  // The extra root certificate is optional: when the client cannot be built with it, a second try
  // goes without. The error of the last try decides the kind below.
  if (!built && !options.tls.extra_root_pem.empty()) {
    options.tls.extra_root_pem.clear();
    built = http::Client::create(options);
  }
  if (!built) {
    return base::fail(ClientError(built.error() == http::Error::InvalidProxy ? Kind::ProxyRequired
                                                                             : Kind::Unavailable));
  }
  return PayClient(without_trailing_slashes(base), std::move(built).value());
}

base::Result<PayClient, ClientError> PayClient::with_pinned_http(std::string_view base,
                                                                 http::Client pinned) {
  // The pin cannot be seen from here, so the caller vouches for it. The scheme is checked because
  // a key pin means nothing without TLS.
  if (!base.starts_with("https://")) return base::fail(ClientError(Kind::InsecureTransport));
  return PayClient(without_trailing_slashes(base), std::move(pinned));
}

// Callable only on an expiring client: the label is set in place and the client moved out, so it
// chains onto a factory's result and the old object must not be used again.
PayClient PayClient::expect_network(std::optional<std::string> label) && {
  if (label && !base::blank(*label)) {
    network_ = std::move(label);
  } else {
    network_.reset();
  }
  return std::move(*this);
}

base::Result<void, ClientError> PayClient::check_network(
    std::optional<std::string_view> declared) const {
  if (!declared || !network_) return base::ok();
  if (!messenger_registration::network_label::network_labels_agree(*network_, *declared))
    return base::fail(ClientError(Kind::ChainMismatch));
  return base::ok();
}

base::Result<base::Bytes, ClientError> PayClient::read_capped_body(http::Response response) const {
  auto body = relay::read_capped_body(std::move(response), max_body_);
  if (body) return std::move(body).value();
  // Only the relay reader's Malformed keeps its meaning; its other errors all count as a failed
  // transfer.
  bool malformed = body.error().kind() == relay::RelayClientError::Kind::Malformed;
  return base::fail(ClientError(malformed ? Kind::Malformed : Kind::Unavailable));
}

// Succeeds for any HTTP status, since only a transport failure is an error here; judging the
// status is left to the callers.
base::Result<http::Response, ClientError> PayClient::send(std::string_view path,
                                                          std::optional<std::string> json_body,
                                                          std::stop_token stop) const {
  http::Request request;
  request.url = base_ + std::string(path);
  if (json_body) {
    request.method = "POST";
    request.headers.push_back({"content-type", "application/json"});
    request.body = base::Bytes(json_body->begin(), json_body->end());
  }
  auto response = http_.send(std::move(request), std::move(stop));
  if (!response) return base::fail(ClientError(Kind::Unavailable));
  return std::move(response).value();
}

base::Result<base::Bytes, ClientError> PayClient::read_success(http::Response response) const {
  // Taken before the response is moved away. A status outside 200 to 299 returns at once, without
  // reading the body.
  int status = response.status();
  if (status < 200 || status > 299) return base::fail(ClientError::status(uint16_t(status)));
  return read_capped_body(std::move(response));
}

namespace {

// Drops the parser's detail: whatever was wrong with the JSON, the caller sees Malformed.
template <class T>
base::Result<T, ClientError> parsed(base::Result<T, wire_json::JsonError> answer) {
  if (!answer) return base::fail(ClientError(ClientError::Kind::Malformed));
  return std::move(answer).value();
}

// The view points into the given string, which must outlive it; callers pass members of answers
// they still hold.
std::optional<std::string_view> label_of(const std::optional<std::string>& network) {
  if (!network) return std::nullopt;
  return std::string_view(*network);
}

}  // namespace

base::Result<std::vector<RawUtxo>, ClientError> PayClient::fetch_utxos(
    std::span<const std::string> scripts, int64_t min_confirmations, std::stop_token stop) const {
  UtxosRequest request{min_confirmations, {scripts.begin(), scripts.end()}};
  auto response = TRY(send("/transparent/utxos", wire_json::to_json(request), std::move(stop)));
  base::Bytes body = TRY(read_success(std::move(response)));
  UtxosResp answer = TRY(parsed(parse_utxos_resp(body)));
  // One answer bound to another network refuses the whole list, before any output reaches the
  // caller.
  TRY(check_network(label_of(answer.network)));
  return std::move(answer.utxos);
}

base::Result<PayServerInfo, ClientError> PayClient::server_info(std::stop_token stop) const {
  auto response = TRY(send("/server/info", std::nullopt, std::move(stop)));
  base::Bytes body = TRY(read_success(std::move(response)));
  PayServerInfo info = TRY(parsed(parse_pay_server_info(body)));
  TRY(check_network(label_of(info.network)));
  return info;
}

base::Result<std::string, ClientError> PayClient::broadcast(std::string_view raw_tx_hex,
                                                            std::stop_token stop) const {
  BroadcastRequest request{std::string(raw_tx_hex)};
  auto response = TRY(send("/tx/send", wire_json::to_json(request), std::move(stop)));
  int status = response.status();
  // Read before the status is judged, because a refusal's words are in the body. A body that
  // breaks the cap or the transfer therefore hides the status behind Malformed or Unavailable.
  base::Bytes body = TRY(read_capped_body(std::move(response)));
  // Bytes that are not valid UTF-8 do not fail the call, so a node's refusal can still be shown.
  std::string text = base::lossy_utf8(base::as_text(body));
  if (status < 200 || status > 299)
    return base::fail(ClientError::rejected(std::move(text), uint16_t(status)));
  wire_json::Reader probe(text);
  // From here on the gateway has answered with success, so a Malformed or ChainMismatch error does
  // not prove that the transaction was not relayed.
  if (probe.peek() != wire_json::Token::Object) return base::fail(ClientError(Kind::Malformed));
  BroadcastAnswer answer = TRY(parsed(wire_json::from_json<BroadcastAnswer>(std::string_view(text))));
  // Checked before the txid, so an answer from another network is ChainMismatch even when it names
  // no txid.
  TRY(check_network(label_of(answer.network.text)));
  if (!answer.txid) return base::fail(ClientError(Kind::Malformed));
  return std::move(*answer.txid);
}

base::Result<relay_stake::PackageOutcome, ClientError> PayClient::submit_package(
    std::span<const std::string> raw_hexes, std::stop_token stop) const {
  // Sent as a bare JSON array of hex texts, in the caller's order, with no enclosing object.
  std::vector<std::string> request(raw_hexes.begin(), raw_hexes.end());
  auto response = TRY(send("/tx/sendpackage", wire_json::to_json(request), std::move(stop)));
  const int status = response.status();
  // A node's verdict comes as 200, or as 422 when it refused the package.
  if (status != 200 && status != 422) return base::fail(ClientError::status(uint16_t(status)));
  base::Bytes body = TRY(read_capped_body(std::move(response)));
  const std::string text = base::lossy_utf8(base::as_text(body));
  // Members other than "network" are skipped; a text that is no JSON object binds nothing and
  // is no verdict either.
  const auto bound = wire_json::from_json<PackageAnswerNetwork>(std::string_view(text));
  // The network comes first: a verdict bound to another one is ChainMismatch, whatever it says
  // about the package.
  if (bound) TRY(check_network(label_of(bound->network.text)));
  // Runs even when the network could not be read, so a text that is no verdict is reported with
  // this reader's words and not as plain Malformed.
  auto outcome = relay_stake::parse_submitpackage_result(text);
  if (!outcome)
    return base::fail(ClientError::package_not_a_verdict(relay_stake::display(outcome.error())));
  // Never a verdict whose network went unread.
  if (!bound) return base::fail(ClientError(Kind::Malformed));
  return std::move(outcome).value();
}

base::Result<HistoryPage, ClientError> PayClient::fetch_history_checked(
    std::span<const std::string> scripts, uint32_t limit, uint32_t offset,
    std::stop_token stop) const {
  HistoryRequest request{limit, offset, {scripts.begin(), scripts.end()}};
  auto response = TRY(send("/transparent/history", wire_json::to_json(request), std::move(stop)));
  base::Bytes body = TRY(read_success(std::move(response)));
  HistoryResp answer = TRY(parsed(parse_history_resp(body)));
  TRY(check_network(label_of(answer.network)));
  // The scripts that were asked for also judge the rows, so a row about other scripts ends among
  // the page's refused ones and does not fail the call.
  return check_history_rows(scripts, std::move(answer.transactions));
}

}  // namespace messenger_onchain_pay::client
