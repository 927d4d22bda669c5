// The receipt-retry state of a contact: for every id on its ack-wait list, when the delivery
// receipt may be tried again (5 s doubling to an hour, ±20 %), how many attempts were made
// (12 before a revival), the seven-day expiry, and the sealed receipt kept for re-sends. Kept
// as one JSON object under "ack_retry_v1:<contact>", ids in byte order. One owner per profile:
// the thread of the store handle; no operation opens a transaction. Times are Unix seconds.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_app/messaging/peer_wrap_key.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging::receipt_retry {

inline constexpr uint32_t kMaxAttemptsWhileDue = 11;  // so 12 attempts before a revival
inline constexpr uint64_t kFirstDelaySecs = 5;
inline constexpr uint64_t kMaxDelaySecs = 3'600;
inline constexpr uint64_t kEntryLifetimeSecs = 604'800;
inline constexpr std::string_view kExpiryEvent = "receipt-retry-expired";

// The sealed receipt that every re-send uses, byte for byte.
struct Prepared {
  static constexpr std::string_view kJsonName = "Prepared";
  std::string session_id;
  std::string mailbox;
  std::string envelope_id;
  base::Bytes sealed;

  template <class V>
  void fields(V& v) {
    v("session_id", session_id);
    v("mailbox", mailbox);
    v("envelope_id", envelope_id);
    v("sealed", sealed);
  }
  bool operator==(const Prepared&) const = default;
};

struct Retry {
  static constexpr std::string_view kJsonName = "Retry";
  uint32_t attempts = 0;
  uint64_t next_due = 0;
  std::optional<uint64_t> created_at;
  std::optional<uint64_t> expired_at;
  std::optional<std::string> expiry_event;
  std::optional<Prepared> prepared;
  // The contact's device the message came from, when it is another than "primary": the
  // receipt goes to that device, in its session.
  std::optional<std::string> device;

  template <class V>
  void fields(V& v) {
    v("attempts", attempts);
    v("next_due", next_due);
    v("created_at", created_at);
    v("expired_at", expired_at);
    v("expiry_event", expiry_event);
    v("prepared", prepared);
    v("device", device, wire_json::omit_when_absent);  // absent from an entry of "primary"
  }
  bool operator==(const Retry&) const = default;
};

// std::string orders by unsigned bytes, the stored order.
using RetryMap = std::map<std::string, Retry>;

std::string retry_key(std::string_view contact_id);

// Absent is empty; Store on a read failure; Crypto for a value that does not read (a missing
// attempts or next_due, a key given twice, not JSON).
Result<RetryMap> load(messenger_store::EncryptedDb& db, std::string_view contact_id);
// Writes the whole map, also when empty.
Result<void> save(messenger_store::EncryptedDb& db, std::string_view contact_id,
                  const RetryMap& map);

// Sets created_at when unset and expires the entry at 604,800 s of age (prepared receipt
// dropped); whether it changed.
bool age(Retry& entry, uint64_t now);

// The writers below replace a stored map that does not read with an empty one (logged once,
// when it is replaced) instead of failing for that contact for good.

// The device whose receipt an entry waits for: its `device`, else "primary".
std::string_view device_of(const Retry& entry);

// Creates the id's entry when missing, for the message from `device`, and ages it; saves only
// on a change. An existing entry keeps its device.
Result<void> ack_retry_track(messenger_store::EncryptedDb& db, std::string_view contact_id,
                             std::string_view message_id, uint64_t now,
                             std::string_view device = kPrimaryDevice);
// Drops the entries of ids not kept; saves only when one was dropped.
Result<void> ack_retry_retain(messenger_store::EncryptedDb& db, std::string_view contact_id,
                              std::span<const std::string> kept_ids);
// Tracks the id, then: unexpired, at most 11 attempts and now at or after next_due. False on
// any error.
bool ack_retry_due(messenger_store::EncryptedDb& db, std::string_view contact_id,
                   std::string_view message_id, uint64_t now);
// Seconds before the attempt after attempt `attempt`: base 5·2^(max(attempt,1)-1) capped at
// 3,600, drawn from [80 %, 120 %] of it by `random`.
uint64_t ack_retry_delay(uint32_t attempt, uint64_t random);

// Whether the relay serves the mailbox: a member base (first the primary endpoints, then the
// onion ones), or the self-hosted relay when the mailbox has no swarm source at all. Trailing
// "/" ignored on both sides; an empty relay address matches nothing.
bool mailbox_uses_relay(messenger_store::EncryptedDb& db, std::string_view mailbox,
                        std::string_view relay_base, int64_t now);

// Ages every entry and revives (0 attempts, due now) the exhausted unexpired ones that
// qualify: all of them without a mailbox or when the relay serves the contact's own mailbox
// ("mb:<contact>"), else those whose prepared receipt targets the mailbox or a mailbox the
// relay serves. Saves on a change. A map without entries costs one read.
Result<void> resume(messenger_store::EncryptedDb& db, std::string_view contact_id,
                    std::optional<std::string_view> mailbox,
                    std::optional<std::string_view> relay_base, uint64_t now);
// A new outgoing message to the contact revives all its exhausted receipts.
Result<void> ack_retry_new_outgoing(messenger_store::EncryptedDb& db, std::string_view contact_id,
                                    uint64_t now);
// A relay took an envelope for, or served a poll of, the mailbox: resume for every listed
// contact whose stored map holds an entry or does not read (resume does nothing for the others).
void ack_retry_mailbox_available(messenger_store::EncryptedDb& db, std::string_view mailbox,
                                 std::string_view relay_base, uint64_t now);

// The notices of one run of relay answers, such as a swarm write's notice for each relay that
// took the envelope: the contacts to visit are looked up at the first notice only. Between the
// notices only the notices change the maps, and none of them turns a map that needed no visit
// into one that does. Borrows the store handle for the run; its thread.
class MailboxNotices {
 public:
  explicit MailboxNotices(messenger_store::EncryptedDb& db) : db_(db) {}
  // ack_retry_mailbox_available within the run.
  void available(std::string_view mailbox, std::string_view relay_base, uint64_t now);

 private:
  messenger_store::EncryptedDb& db_;
  std::optional<std::vector<std::string>> contacts_;  // in the store's list order
};

}  // namespace messenger_app::messaging::receipt_retry
