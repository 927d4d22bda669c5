// The limits the relay store is opened with. Plain record; the store keeps its own copy.
#pragma once

#include <cstdint>

namespace messenger_relay_store {

// The longest life of a stored envelope: 14 days. Opening caps message_ttl_secs at it.
inline constexpr uint64_t kMaxMessageTtlSecs = 1209600;

// The largest max_envelope_bytes that opening keeps. A poll answer spends at most six JSON bytes
// per charged byte, so one envelope of this size always fits a client's 8 MiB read cap.
inline constexpr uint64_t kMaxEnvelopeBytesCap = 1048576;

// Byte and second quantities are unsigned 64-bit, counts unsigned 32-bit unless noted.
// A cap of 0 means no cap where the field says so.
struct RelayStoreLimits {
  uint64_t max_envelope_bytes = 0;
  uint64_t max_mailbox_bytes = 0;
  uint32_t max_envelopes_per_mailbox = 0;
  uint64_t message_ttl_secs = 0;            // the acknowledgement tombstone window is this plus 60
  uint32_t prekey_fetch_rate_limit = 0;     // per mailbox and window
  uint32_t contact_request_rate_limit = 0;  // carried, read by no store operation
  uint64_t max_upload_bytes_per_sender_window = 0;
  uint64_t rate_limit_window_secs = 0;  // length of every rate-limit window
  uint32_t one_time_prekey_low_watermark = 0;
  uint64_t max_attachment_bytes = 0;
  uint64_t attachment_ttl_secs = 0;
  uint64_t registration_bundle_ttl_secs = 0;
  uint32_t max_msgs_per_sender_window = 0;              // 0 = no limit
  uint32_t max_first_contact_per_recipient_window = 0;  // 0 = no limit
  uint64_t max_db_bytes = 0;                            // 0 = no cap
  uint64_t max_pending_envelopes = 0;                   // 0 = no cap
  uint64_t max_mailboxes = 0;                           // 0 = no cap
  uint64_t abandoned_mailbox_ttl_secs = 0;              // 0 = never swept
  uint64_t max_invite_ttl_secs = 172800;
  uint64_t max_invite_bytes = 8192;
  uint32_t max_invite_uses = 3;
};

// The limits a store keeps of those it is opened with: message_ttl_secs at most
// kMaxMessageTtlSecs and max_envelope_bytes at most kMaxEnvelopeBytesCap, the rest as given.
RelayStoreLimits limits_in_force(RelayStoreLimits limits);

}  // namespace messenger_relay_store
