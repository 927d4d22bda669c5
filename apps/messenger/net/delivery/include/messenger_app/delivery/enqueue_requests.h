// The requests that carry envelopes and prekey fetches to relays. The base request of a sealed
// envelope holds its header (protocol 3, suite 1, a nonce from the envelope id alone, the
// size bucket and the lifetime), the sealed bytes and the sender-blind token of the recipient
// mailbox for the current hour; the per-relay copy carries the personal relay's invite token
// to that relay only; an anti-spam token is attached on demand. Functions on the caller's
// store handle; its thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "messenger_app/messaging/blinding_key.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_registration/onion.h"
#include "messenger_relay_protocol/mailbox.h"
#include "messenger_relay_protocol/prekeys.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

inline constexpr uint16_t kEnvelopeProtocolVersion = 3;
inline constexpr uint16_t kEnvelopeSuiteId = 1;

// The first 8 bytes of BLAKE3 of the envelope id's text: every send of one envelope carries it.
std::array<uint8_t, 8> envelope_nonce(std::string_view envelope_id);

// Store when the blinding key cannot be read or created. The sealed bytes are taken over.
Result<messenger_relay_protocol::EnqueueRequest> enqueue_request_for_sealed_at(
    messenger_store::EncryptedDb& db, std::string_view mailbox, std::string_view envelope_id,
    base::Bytes sealed, uint32_t ttl_secs, std::chrono::system_clock::time_point now);
Result<messenger_relay_protocol::EnqueueRequest> enqueue_request_for_sealed(
    messenger_store::EncryptedDb& db, std::string_view mailbox, std::string_view envelope_id,
    base::Bytes sealed, uint32_t ttl_secs);

// A copy for the relay at `relay_base`: the invite token of the personal-relay enrollment when
// that relay is the enrolled one (bases compared normalised), else none. Never fails.
messenger_relay_protocol::EnqueueRequest enqueue_request_for_relay(
    messenger_store::EncryptedDb& db, std::string_view relay_base,
    const messenger_relay_protocol::EnqueueRequest& request);
// The copies for each of `relay_bases`, in their order, the enrollment read once.
std::vector<messenger_relay_protocol::EnqueueRequest> enqueue_requests_for_relays(
    messenger_store::EncryptedDb& db, std::span<const std::string> relay_bases,
    const messenger_relay_protocol::EnqueueRequest& request);
// The same for the route's terminal relay; no hops, or a last base that is not UTF-8, match
// no enrollment.
messenger_relay_protocol::EnqueueRequest enqueue_request_for_onion(
    messenger_store::EncryptedDb& db, std::span<const messenger_registration::onion::OnionHop> hops,
    const messenger_relay_protocol::EnqueueRequest& request);

// The enrolled personal relay's base and its invite token, when there is one to present.
struct EnrolledInvite {
  std::string relay_base;
  std::string token;
};

// What the requests of a send's many copies share, read from the store once for the send: the
// blinding key (made and stored when there is none yet) and the personal relay's enrollment. Its
// requests are those that the functions above make one at a time; a send that outlives the
// hour or an enrollment changed meanwhile is not its concern. Holds no store handle.
class CopyAddressing {
 public:
  // Store when the blinding key cannot be read or created.
  static Result<CopyAddressing> read(messenger_store::EncryptedDb& db);

  // As enqueue_request_for_sealed_at.
  messenger_relay_protocol::EnqueueRequest request_for_sealed_at(
      std::string_view mailbox, std::string_view envelope_id, base::Bytes sealed, uint32_t ttl_secs,
      std::chrono::system_clock::time_point now) const;
  // As enqueue_requests_for_relays.
  std::vector<messenger_relay_protocol::EnqueueRequest> requests_for_relays(
      std::span<const std::string> relay_bases,
      const messenger_relay_protocol::EnqueueRequest& request) const;

 private:
  CopyAddressing(BlindingKey key, std::optional<EnrolledInvite> invite)
      : key_(std::move(key)), invite_(std::move(invite)) {}

  BlindingKey key_;
  std::optional<EnrolledInvite> invite_;
};

// One token taken from the pool; a store error counts as an empty pool.
std::optional<messenger_relay_protocol::EnqueueToken> attach_token(
    messenger_store::EncryptedDb& db);

// requester_id: the sender-blind token of `mailbox` for the hour, as 32 lower-case hex digits.
Result<messenger_relay_protocol::FetchPrekeysRequest> prekey_fetch_request_at(
    messenger_store::EncryptedDb& db, std::string_view mailbox,
    std::chrono::system_clock::time_point now);
Result<messenger_relay_protocol::FetchPrekeysRequest> prekey_fetch_request(
    messenger_store::EncryptedDb& db, std::string_view mailbox);

}  // namespace messenger_app::messaging
