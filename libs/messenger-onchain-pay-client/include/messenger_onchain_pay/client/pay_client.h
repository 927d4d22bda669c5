// PayClient: the desktop program's one client of a payment gateway (unspent outputs and
// history of output scripts, the gateway's network and signing parameters, and broadcast).
// The plain constructor reaches only a gateway on this machine or behind an onion address;
// any other gateway is reached through a client already pinned to its key. Every answer body
// is capped at 8 MiB and every answer bound to the expected network. Built per operation and
// then read-only; the HTTP client handle may be shared. Requests block their thread and end
// early when their stop token is raised.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "http/client.h"
#include "messenger_onchain_pay/client/client_error.h"
#include "messenger_onchain_pay/client/history_check.h"
#include "messenger_onchain_pay/client/pay_answers.h"
#include "messenger_onchain_pay/relay_stake/package_outcome.h"

namespace messenger_onchain_pay::client {

inline constexpr uint64_t kMaxPayBodyBytes = 8 * 1024 * 1024;

class PayClient {
 public:
  // A loopback or onion gateway: cleartext elsewhere is InsecureTransport and any other base
  // SpkiPinMissing. The proxy, when given, carries every request ("socks5"/"socks4" become
  // "socks5h"/"socks4a", a bare host:port gets "socks5h://"); ProxyRequired when none is given
  // but one is required. Time-out 0 counts as 1 second.
  static base::Result<PayClient, ClientError> create(std::string_view base,
                                                     std::optional<std::string_view> proxy,
                                                     bool proxy_required, uint64_t timeout_secs);
  // A client the caller bound to the gateway's key pin; the base must be "https://".
  static base::Result<PayClient, ClientError> with_pinned_http(std::string_view base,
                                                               http::Client pinned);

  // Binds the answers to a network label; a missing or blank label unbinds.
  PayClient expect_network(std::optional<std::string> label) &&;

  // The base without trailing "/"; endpoint paths are appended to it.
  const std::string& base() const { return base_; }
  const std::optional<std::string>& network() const { return network_; }
  const http::Client& http() const { return http_; }
  uint64_t max_body() const { return max_body_; }

  // ChainMismatch unless the answer names no network, the client expects none, or both
  // labels name the same network of the label table.
  base::Result<void, ClientError> check_network(std::optional<std::string_view> declared) const;
  // The whole body under the cap: Malformed for an unusable or too large Content-Length and
  // for a longer body, Unavailable when the transfer fails part way.
  base::Result<base::Bytes, ClientError> read_capped_body(http::Response response) const;

  base::Result<std::vector<RawUtxo>, ClientError> fetch_utxos(
      std::span<const std::string> scripts, int64_t min_confirmations,
      std::stop_token stop = {}) const;
  base::Result<PayServerInfo, ClientError> server_info(std::stop_token stop = {}) const;
  // The txid text as the gateway wrote it. A non-2xx answer is Rejected with its whole body,
  // so the node's refusal words reach the caller.
  base::Result<std::string, ClientError> broadcast(std::string_view raw_tx_hex,
                                                   std::stop_token stop = {}) const;
  // Submits a package (raw transactions in hex, parent first) to "/tx/sendpackage" and reads
  // the node's verdict from a 200 or 422 answer; any other status is Status (404: the gateway
  // has no package route), a verdict bound to another network ChainMismatch, and an answer that
  // is no verdict PackageNotAVerdict with the reader's words. Refusals inside a verdict are the
  // caller's to judge.
  base::Result<relay_stake::PackageOutcome, ClientError> submit_package(
      std::span<const std::string> raw_hexes, std::stop_token stop = {}) const;
  // One history page of the scripts, sorted by check_history_rows against the same scripts.
  base::Result<HistoryPage, ClientError> fetch_history_checked(std::span<const std::string> scripts,
                                                               uint32_t limit, uint32_t offset,
                                                               std::stop_token stop = {}) const;

 private:
  PayClient(std::string base, http::Client http);

  // POST of a JSON body, or GET when there is none; any transport failure is Unavailable.
  base::Result<http::Response, ClientError> send(std::string_view path,
                                                 std::optional<std::string> json_body,
                                                 std::stop_token stop) const;
  // A 2xx answer's capped body, else Status.
  base::Result<base::Bytes, ClientError> read_success(http::Response response) const;

  std::string base_;
  std::optional<std::string> network_;
  http::Client http_;
  uint64_t max_body_ = kMaxPayBodyBytes;
};

}  // namespace messenger_onchain_pay::client
