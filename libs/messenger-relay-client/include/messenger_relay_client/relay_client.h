// RelayClient: the client of one relay base address, holding its HTTP client (connection pool,
// TLS settings, proxy, time-outs) and, when pinned, the verdict record of its pin check. An
// immutable value after construction, cheap to copy; copies share the connection pool. Its
// requests block the calling thread (run them on a blocking pool) and may come from any
// number of threads at once.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "http/client.h"
#include "messenger_relay_client/relay_client_error.h"
#include "messenger_relay_client/tls_pin.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_relay_protocol/envelope.h"
#include "messenger_relay_protocol/mailbox.h"
#include "messenger_relay_protocol/onion.h"
#include "messenger_relay_protocol/prekeys.h"
#include "messenger_relay_protocol/replicate.h"
#include "messenger_relay_protocol/service.h"
#include "messenger_relay_protocol/tokens.h"
#include "relay_receipts/blob_receipt.h"
#include "relay_receipts/storage_receipt.h"

namespace messenger_relay_client {

// Why no client could be built: Relay (the base, the proxy settings or the HTTP client) or
// TlsPin (the pin precondition: NotHttps, NoPin).
struct RelayConnectRefused {
  std::variant<RelayClientError, RelayTlsPinRefused> reason;

  // Relay(e) gives e; any TlsPin reason gives RelayUnavailable.
  RelayClientError into_relay_error() const;
  bool operator==(const RelayConnectRefused&) const = default;
};

// The debugging form shown to people: "Relay(NotFound)", "TlsPin(NoPin)", "TlsPin(NotHttps)",
// "TlsPin(Mismatch { pinned: \"…\", pinned_next: None, presented: Some(\"…\") })",
// "TlsPin(Unproven { pinned: \"…\" })".
std::string debug(const RelayConnectRefused& refused);

// One request to the relay: a path under the base, the custom headers (names in lower case)
// and an optional body, JSON or raw bytes.
struct RelayRequest {
  std::string method = "GET";
  std::string path;
  std::vector<http::Header> headers;
  std::optional<base::Bytes> body;
  bool json = false;            // sends "content-type: application/json" with the body
  bool slow_to_answer = false;  // the relay asks another service first: no stall time-out

  static RelayRequest get(std::string path) { return {.path = std::move(path)}; }
  static RelayRequest post_json(std::string path, base::Bytes body) {
    return {.method = "POST", .path = std::move(path), .body = std::move(body), .json = true};
  }
  static RelayRequest post_bytes(std::string path, base::Bytes body) {
    return {.method = "POST", .path = std::move(path), .body = std::move(body)};
  }
};

// Refuses an identifier meant for a path segment or a header value that could change the
// request: empty, or holding "/", "?", "#", "..", or a control character such as CR or LF.
base::Result<void, RelayClientError> check_identifier(std::string_view identifier);

// Why upload_blob_v2 gave no receipt: the request failed (RelayClientError), or the relay
// answered a receipt that does not hold for the upload (BlobReceiptRejection).
struct BlobUploadRefused {
  std::variant<RelayClientError, relay_receipts::BlobReceiptRejection> reason;
  bool operator==(const BlobUploadRefused&) const = default;
};

// The debugging name of the error or the rejection.
std::string display(const BlobUploadRefused& refused);

class RelayClient {
 public:
  // The single constructor: refuses bases other than http and https, an http base that is
  // neither loopback nor onion, an onion base without a proxy, and a proxy that is demanded
  // but missing; a pin needs an https base and a current key.
  static base::Result<RelayClient, RelayConnectRefused> build(std::string_view base,
                                                              const TransportConfig& config);
  static base::Result<RelayClient, RelayClientError> with_transport(std::string_view base,
                                                                    const TransportConfig& config);
  static base::Result<RelayClient, RelayConnectRefused> with_transport_pinned(
      std::string_view base, const TransportConfig& config, const RelayTlsPin& pin);

  // The base without trailing "/".
  const std::string& base() const { return base_; }
  uint64_t max_body_bytes() const { return max_body_bytes_; }
  bool via_proxy() const { return via_proxy_; }
  // The hedge of the client's transport (transport_timeouts): how long the relays asked beside
  // this one are waited for once one of them answered.
  std::chrono::milliseconds hedge() const {
    return transport_timeouts(TransportConfig{.use_proxy = via_proxy_}).hedge;
  }
  // The TLS key pin the client checks every handshake against; nothing when unpinned.
  const std::optional<RelayTlsPin>& tls_pin() const { return pin_; }
  // "via SOCKS5 proxy" or "direct", for diagnostics.
  std::string_view route() const { return via_proxy_ ? "via SOCKS5 proxy" : "direct"; }

  // Why the last handshake of a pinned client was refused; nothing when unpinned, before any
  // handshake and after a successful one.
  std::optional<RelayTlsPinRefused> tls_pin_refusal() const;

  // Sends one request and returns its answer, whatever its status; only a failure to send or
  // to receive the answer's head is an error (RelayUnavailable).
  base::Result<http::Response, RelayClientError> send(RelayRequest request,
                                                      std::stop_token stop = {}) const;
  // Many requests, each as send() makes it, run together from the calling thread
  // (http::Client::send_all): at most `window` at once, each answer taken whole under the
  // client's cap, in the requests' order. A relay that gave one of them no answer is asked
  // nothing more: the requests not yet sent fail as unanswered (no_answer). `answered` as
  // http::Client::send_all calls it.
  std::vector<base::Result<http::Response, RelayClientError>> send_all(
      std::vector<RelayRequest> requests, size_t window, std::stop_token stop = {},
      const std::function<void(size_t)>& answered = {}) const;

  // The requests of the relay API. Each is one exchange, never retried; a 2xx answer is
  // success and any other status maps through the status table unless a method says
  // otherwise. An identifier that goes into a path or a header is refused with Malformed,
  // before anything is sent, when check_identifier refuses it or it holds a space or a byte
  // outside ASCII.

  // Mailboxes and information (mailbox_requests.cpp).
  // ProtocolMismatch unless the relay speaks protocol version 3.
  base::Result<messenger_relay_protocol::RelayInfo, RelayClientError> relay_info(
      std::stop_token stop = {}) const;
  base::Result<messenger_relay_protocol::EnqueueResponse, RelayClientError> enqueue_envelope(
      const messenger_relay_protocol::EnqueueRequest& request, std::stop_token stop = {}) const;
  // The same body as enqueue_envelope; the answer carries the relay's storage receipt, handed
  // over unverified.
  base::Result<relay_receipts::EnqueueResponseV2, RelayClientError> enqueue_envelope_v2(
      const messenger_relay_protocol::EnqueueRequest& request, std::stop_token stop = {}) const;
  // enqueue_envelope and enqueue_envelope_v2 of each request, run together as send_all runs
  // them; the answers in the requests' order.
  std::vector<base::Result<messenger_relay_protocol::EnqueueResponse, RelayClientError>>
  enqueue_envelopes(std::span<const messenger_relay_protocol::EnqueueRequest> requests,
                    size_t window, std::stop_token stop = {},
                    const std::function<void(size_t)>& answered = {}) const;
  std::vector<base::Result<relay_receipts::EnqueueResponseV2, RelayClientError>>
  enqueue_envelopes_v2(std::span<const messenger_relay_protocol::EnqueueRequest> requests,
                       size_t window, std::stop_token stop = {},
                       const std::function<void(size_t)>& answered = {}) const;
  base::Result<std::vector<messenger_relay_protocol::Envelope>, RelayClientError> poll_mailbox(
      const messenger_relay_protocol::PollRequest& request, std::stop_token stop = {}) const;
  // The envelopes stored after `cursor`, the envelope id of the last one the caller holds;
  // without a cursor the body is exactly that of poll_mailbox.
  base::Result<std::vector<messenger_relay_protocol::Envelope>, RelayClientError>
  poll_mailbox_after(const messenger_relay_protocol::PollRequest& request,
                     std::optional<std::string> cursor, std::stop_token stop = {}) const;
  base::Result<messenger_relay_protocol::AckResponse, RelayClientError> ack_envelope(
      const messenger_relay_protocol::AckRequest& request, std::stop_token stop = {}) const;
  // The two settings take any JSON value as their answer.
  base::Result<void, RelayClientError> set_require_token(
      const messenger_relay_protocol::RequireTokenRequest& request,
      std::stop_token stop = {}) const;
  base::Result<void, RelayClientError> set_read_token_v2(
      const messenger_relay_protocol::SetReadTokenRequestV2& request,
      std::stop_token stop = {}) const;

  // Prekeys and onion routes (prekey_requests.cpp, onion_requests.cpp).
  // The answer must be a PublishResponse; its status text is not examined.
  base::Result<void, RelayClientError> publish_prekeys(
      const messenger_relay_protocol::PublishPrekeysRequest& request,
      std::stop_token stop = {}) const;
  // The bundle as the relay sent it, unjudged; the fetch consumes a one-time prekey.
  base::Result<messenger_relay_protocol::PrekeyFetchResult, RelayClientError> fetch_prekey_bundle(
      const messenger_relay_protocol::FetchPrekeysRequest& request,
      std::stop_token stop = {}) const;
  // Any 2xx is success; the answer's body is never read.
  base::Result<void, RelayClientError> forward_onion(
      const messenger_relay_protocol::OnionForwardRequest& request,
      std::stop_token stop = {}) const;
  // The answer sealed for the reply path, as raw bytes under the client's cap.
  base::Result<base::Bytes, RelayClientError> onion_poll(
      const messenger_relay_protocol::OnionForwardRequest& request,
      std::stop_token stop = {}) const;

  // Objects, invites and backups (object_requests.cpp). Downloads are read under the fixed
  // kMaxObjectBytes, not the client's cap.
  base::Result<base::Bytes, RelayClientError> fetch_blob(std::string_view blob_id,
                                                         std::stop_token stop = {}) const;
  // The relay's receipt, accepted only when it names `expected_relay`, this blob id and the
  // ciphertext's length, with a valid signature.
  base::Result<relay_receipts::BlobReceiptV1, BlobUploadRefused> upload_blob_v2(
      std::string_view blob_id, const std::array<uint8_t, 16>& sender_token,
      std::span<const uint8_t, 32> expected_relay, base::Bytes ciphertext,
      std::stop_token stop = {}) const;
  base::Result<messenger_relay_protocol::BlobUploadResponse, RelayClientError>
  upload_registration_bundle(std::string_view blob_id, const std::array<uint8_t, 16>& sender_token,
                             base::Bytes bundle, std::stop_token stop = {}) const;
  // Whether the relay took the list (a 2xx); no error kind survives.
  bool upload_device_list(std::string_view account_hex, uint64_t list_version,
                          base::Bytes list_json, std::stop_token stop = {}) const;
  // Every non-2xx status is Malformed, 404 included.
  base::Result<base::Bytes, RelayClientError> fetch_device_list(std::string_view account_hex,
                                                                std::stop_token stop = {}) const;
  // Every non-2xx status is Malformed; the answer's body is not read.
  base::Result<void, RelayClientError> upload_group_relay(std::string_view group_id,
                                                          base::Bytes slot_message,
                                                          std::stop_token stop = {}) const;
  // The relay may grant less life and fewer uses than asked; the answer says what it granted.
  base::Result<messenger_relay_protocol::InvitePutResponse, RelayClientError> upload_invite(
      std::string_view invite_id, uint64_t ttl_secs, uint32_t uses, base::Bytes sealed_invite,
      std::stop_token stop = {}) const;
  // Each successful fetch consumes one use of the invite.
  base::Result<base::Bytes, RelayClientError> fetch_invite(std::string_view invite_id,
                                                           std::stop_token stop = {}) const;
  // 400 and 413 are Malformed, every other failure RelayUnavailable; the answer is not read.
  base::Result<void, RelayClientError> store_cloud_backup(std::string_view backup_id,
                                                          base::Bytes backup,
                                                          std::stop_token stop = {}) const;
  // Nothing when the relay holds no backup under the id (404) or it has expired (410); every
  // other failure is an error, so that a relay that is down is not taken for "no backup".
  base::Result<std::optional<base::Bytes>, RelayClientError> fetch_cloud_backup(
      std::string_view backup_id, std::stop_token stop = {}) const;

  // Invite administration, anti-spam tokens and replication (service_requests.cpp). The admin
  // token goes out only in the "authorization" header.
  // Any failure of adding or removing is RelayUnavailable.
  base::Result<void, RelayClientError> admin_add_invite(std::string_view admin_token,
                                                        std::string_view invite_token,
                                                        std::stop_token stop = {}) const;
  base::Result<std::vector<std::string>, RelayClientError> admin_list_invites(
      std::string_view admin_token, std::stop_token stop = {}) const;
  base::Result<void, RelayClientError> admin_remove_invite(std::string_view admin_token,
                                                           std::string_view invite_token,
                                                           std::stop_token stop = {}) const;
  // The relay's blind signature, for the caller to unblind and verify.
  base::Result<base::Bytes, RelayClientError> issue_token(
      const messenger_relay_protocol::IssueTokenRequest& request, std::stop_token stop = {}) const;
  // The issuer's RSA public key as DER, exactly as sent.
  base::Result<base::Bytes, RelayClientError> fetch_token_pubkey(std::stop_token stop = {}) const;
  // Relay to relay: hands on a replication request the sending relay built and signed.
  base::Result<messenger_relay_protocol::ReplicateResponse, RelayClientError> replicate(
      const messenger_relay_protocol::ReplicateRequest& request, std::stop_token stop = {}) const;

 private:
  RelayClient(std::string base, std::optional<RelayTlsPin> pin,
              std::shared_ptr<PinVerdicts> verdicts, http::Client http, uint64_t max_body_bytes,
              bool via_proxy)
      : base_(std::move(base)),
        pin_(std::move(pin)),
        verdicts_(std::move(verdicts)),
        http_(std::move(http)),
        max_body_bytes_(max_body_bytes),
        via_proxy_(via_proxy) {}

  std::string base_;
  std::optional<RelayTlsPin> pin_;
  std::shared_ptr<PinVerdicts> verdicts_;  // present exactly when pin_ is; shared with the verifier
  http::Client http_;
  uint64_t max_body_bytes_;
  bool via_proxy_;
};

}  // namespace messenger_relay_client
