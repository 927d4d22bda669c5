// The request layer of gateway clients: sending with pin attribution, the once-per-client
// server check, capped bodies, and the routes of one transaction (its inclusion and its shielded
// outputs). The network routes are in network_requests.cpp.
#include <variant>

#include "base/encoding.h"
#include "base/overloaded.h"
#include "base/utf8.h"
#include "messenger_gateway_client/gateway_client.h"
#include "messenger_relay_client/response_reading.h"

namespace messenger_gateway_client {
namespace {

using Kind = GatewayError::Kind;

// Body of a 404 answer. Only the reason text matters, because tx_inclusion and full_output choose
// their error by comparing it with fixed strings.
struct NotFoundBody {
  static constexpr std::string_view kJsonName = "NotFoundBody";
  std::optional<std::string> reason;

  template <class V>
  void fields(V& v) {
    v("reason", reason);
  }
};

}  // namespace

// Sends one request without the server check. server_info relies on that: going through get would
// call server_info again for as long as the check has not passed.
base::Result<http::Response, GatewayError> GatewayClient::raw_get(const std::string& url,
                                                                  std::stop_token stop) const {
  // Must be read before the send: a count that has grown afterwards is the sign that a pin
  // refusal, not an ordinary transport failure, ended the request. Without a pin both counts stay
  // out of play.
  uint64_t refusals_before = pin_ ? pin_->refusals->count() : 0;
  auto response = http_.send(http::Request{.url = url}, std::move(stop));
  if (response) return std::move(response).value();
  if (pin_ && pin_->refusals->count() > refusals_before) {
    // Attributed by the count alone: a refusal another request of this client met meanwhile
    // counts as this one's too.
    std::string pinned = pin_->pin.to_hex();
    // An unproven key and a mismatch become different errors; both carry the pinned value in hex,
    // and the mismatch adds what the server presented. With no refusal recorded, control falls
    // through to the general errors below.
    if (auto last = pin_->refusals->last()) {
      return base::fail(std::visit(
          base::Overloaded{
              [&](const spki_pin::KeyUnproven&) { return GatewayError::spki_pin_unproven(pinned); },
              [&](const auto& refusal) {
                return GatewayError::spki_pin_mismatch(pinned, spki_pin::presented_hex(refusal));
              }},
          *last));
    }
  }
  // libcurl refuses some answer heads itself, an unusable Content-Length among them.
  if (response.error() == http::Error::BadResponse)
    return base::fail(GatewayError(Kind::Malformed));
  return base::fail(GatewayError(Kind::Unavailable));
}

// Fetches the server's description and returns it only if both its network and its genesis hash
// pass the client's checks. A missing genesis hash is handed on as an empty optional, so
// check_genesis decides what absence means.
base::Result<ServerInfo, GatewayError> GatewayClient::server_info(std::stop_token stop) const {
  http::Response response = TRY(raw_get(base_ + "/server/info", std::move(stop)));
  ServerInfo info = TRY(read_capped_json<ServerInfo>(std::move(response)));
  TRY(check_network(info.network));
  TRY(check_genesis(info.genesis_hash ? std::optional<std::string_view>(*info.genesis_hash)
                                      : std::nullopt));
  return info;
}

base::Result<http::Response, GatewayError> GatewayClient::get(const std::string& url,
                                                              std::stop_token stop) const {
  // A failed check returns before the flag is set, so the next request checks again. After one
  // success, requests go straight to raw_get.
  if (!server_checked()) {
    // Concurrent first requests may each check; every success sets the same flag.
    TRY(server_info(stop));
    server_checked_->store(true, std::memory_order_release);
  }
  return raw_get(url, std::move(stop));
}

base::Result<void, GatewayError> GatewayClient::check_success(const http::Response& response) {
  int status = response.status();
  // Only 200 to 299 passes: 299 is a success, while 300 and a redirect such as 302 are reported as
  // status errors.
  if (status < 200 || status > 299) return base::fail(GatewayError::status(uint16_t(status)));
  return base::ok();
}

base::Result<base::Bytes, GatewayError> GatewayClient::read_capped_body(
    http::Response response) const {
  // Reading stops at max_body_bytes_, so a large answer cannot grow memory without bound. The
  // relay client's error is then mapped to this client's kinds: Malformed stays Malformed, and
  // everything else becomes Unavailable.
  auto body = messenger_relay_client::read_capped_body(std::move(response), max_body_bytes_);
  if (body) return std::move(body).value();
  using RelayKind = messenger_relay_client::RelayClientError::Kind;
  return base::fail(GatewayError(body.error().kind() == RelayKind::Malformed ? Kind::Malformed
                                                                             : Kind::Unavailable));
}

// Gives an empty result when the body cannot be read, does not parse or has no reason. An empty
// optional equals none of the strings callers compare it with, so they end at the plain 404 status
// error.
std::optional<std::string> GatewayClient::not_found_reason(http::Response response) const {
  auto body = read_capped_body(std::move(response));
  if (!body) return std::nullopt;
  auto parsed = wire_json::from_json<NotFoundBody>(base::ByteView(*body));
  if (!parsed) return std::nullopt;
  return parsed->reason;
}

// Returns the status and body of a route without judging either: a 404 or 500 is a normal result
// here. It uses raw_get, so it neither needs nor triggers the server check. Leading slashes are
// dropped because one is added back: "//a/b" is requested as base_ + "/a/b".
base::Result<std::pair<uint16_t, base::Bytes>, GatewayError> GatewayClient::get_route_raw(
    std::string_view route, std::stop_token stop) const {
  while (route.starts_with('/')) route.remove_prefix(1);
  http::Response response = TRY(raw_get(base_ + "/" + std::string(route), std::move(stop)));
  // Taken before the response is moved into the body reader.
  auto status = uint16_t(response.status());
  base::Bytes body = TRY(read_capped_body(std::move(response)));
  return std::pair(status, std::move(body));
}

base::Result<RawInclusion, GatewayError> GatewayClient::tx_inclusion(std::string_view txid,
                                                                     std::stop_token stop) const {
  // Checked before the text becomes part of the URL path, so a bad id costs no request.
  if (!is_hex64(txid)) return base::fail(GatewayError(Kind::Malformed));
  http::Response response = TRY(get(base_ + "/tx/inclusion/" + std::string(txid), std::move(stop)));
  // Handled ahead of the general JSON reading because the reason separates two ordinary states, a
  // transaction that is not found and one that is not in a block, from a 404 of some other cause.
  if (response.status() == 404) {
    auto reason = not_found_reason(std::move(response));
    if (reason == "transaction_not_found") return base::fail(GatewayError(Kind::NotConfirmed));
    if (reason == "not_in_block") return base::fail(GatewayError(Kind::NotInBlock));
    return base::fail(GatewayError::status(404));
  }
  RawInclusion answer = TRY(read_capped_json<RawInclusion>(std::move(response)));
  // The answer must be about the transaction asked for. Both sides are lowered because hex digits
  // may arrive in either case: "AB" and "ab" name the same bytes.
  if (base::ascii_lower(answer.txid) != base::ascii_lower(txid))
    return base::fail(GatewayError(Kind::TxidMismatch));
  return answer;
}

}  // namespace messenger_gateway_client

namespace messenger_gateway_client {

// All three fields must decode to their exact sizes; one bad field discards the whole output, so
// callers do not see a partly filled one.
std::optional<ShieldedOutput> shielded_output_from_raw(const RawFullOutput& raw) {
  auto cmu = base::from_hex_fixed<32>(raw.cmu);
  auto epk = base::from_hex_fixed<32>(raw.ephemeral_key);
  auto enc = base::from_hex_fixed<kEncCiphertextSize>(raw.enc_ciphertext);
  if (!cmu || !epk || !enc) return std::nullopt;
  return ShieldedOutput{*cmu, *epk, *enc};
}

// Separates three outcomes: an output, a success holding an empty optional when the index lies
// past the transaction's last output, and an error. A caller can therefore count the index up from
// 0 until it gets the empty optional, without mistaking a failed request for the end.
base::Result<std::optional<ShieldedOutput>, GatewayError> GatewayClient::full_output(
    std::string_view txid, uint32_t index, std::stop_token stop) const {
  if (!is_hex64(txid)) return base::fail(GatewayError(GatewayError::Kind::Malformed));
  http::Response response = TRY(
      get(base_ + "/output/" + std::string(txid) + "/" + std::to_string(index), std::move(stop)));
  if (response.status() == 404) {
    auto reason = not_found_reason(std::move(response));
    if (reason == "output_index_out_of_range") return std::optional<ShieldedOutput>();
    if (reason == "transaction_not_found")
      return base::fail(GatewayError(GatewayError::Kind::NotConfirmed));
    return base::fail(GatewayError::status(404));
  }
  RawFullOutput raw = TRY(read_capped_json<RawFullOutput>(std::move(response)));
  auto output = shielded_output_from_raw(raw);
  // The JSON was readable but a field did not decode, which is an error and must not look like the
  // empty optional that means "no such index".
  if (!output) return base::fail(GatewayError(GatewayError::Kind::Malformed));
  return std::optional<ShieldedOutput>(std::move(*output));
}

}  // namespace messenger_gateway_client
