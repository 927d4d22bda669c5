// The first-set retry of a new contact: the sealed envelopes of the first set (the first message
// with the pair-root announcement), kept under "first_set_retry_v1:{contact}" as a JSON record
// and re-sent on a growing schedule until the contact answers; its arming, its schedule, the
// raising of the first message's row, the four ways inbound traffic ends it, and the forgetting
// of a contact's pair roots together with it. The re-send itself is first_set_retry_step.
// Free functions on a borrowed profile database, on its thread (the messaging worker's jobs);
// each write stands alone or joins the caller's transaction, and store errors are dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "messenger_app/messaging/chat_status.h"
#include "messenger_app/messaging/inner_payload.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

inline constexpr uint8_t kFirstSetRetryVersion = 1;
inline constexpr uint64_t kFirstSetUntakenDelaySecs = 120;  // also the first re-send's delay
inline constexpr uint32_t kFirstSetMostResends = 12;
inline constexpr uint64_t kFirstSetLongestLifeSecs = 1'209'600;  // 14 days

// One envelope of the set as the send hands it over.
struct FirstSetEnvelope {
  std::string id;  // the id it was first enqueued under; the relay envelope id follows from it
  base::Bytes sealed;
};

struct StoredFirstSetEnvelope {
  static constexpr std::string_view kJsonName = "StoredFirstSetEnvelope";
  std::string id;
  std::string sealed;  // standard base64 with padding

  template <class V>
  void fields(V& v) {
    v("id", id);
    v("sealed", sealed);
  }
  bool operator==(const StoredFirstSetEnvelope&) const = default;
};

// Every member is required; a record that lacks one, or whose "v" is not 1, reads as absent.
struct FirstSetRetry {
  static constexpr std::string_view kJsonName = "FirstSetRetry";
  uint8_t v = kFirstSetRetryVersion;
  uint64_t created_unix = 0;
  uint32_t attempts = 0;  // re-sends that at least one relay took
  uint64_t next_due_unix = 0;
  std::string mailbox;  // where the set went and goes again
  std::string chat_id;
  std::string first_id;
  std::string root;  // the announced pair root, 64 lower-case hex digits
  uint64_t created_height = 0;
  std::vector<StoredFirstSetEnvelope> envs;  // in sending order

  template <class V>
  void fields(V& v_) {
    v_("v", v);
    v_("created_unix", created_unix);
    v_("attempts", attempts);
    v_("next_due_unix", next_due_unix);
    v_("mailbox", mailbox);
    v_("chat_id", chat_id);
    v_("first_id", first_id);
    v_("root", root);
    v_("created_height", created_height);
    v_("envs", envs);
  }
  bool operator==(const FirstSetRetry&) const = default;
};

// A fresh random u64 for each delay; tests bring their own.
using RandomU64 = std::function<uint64_t()>;
// Eight bytes of the operating system's random source, little-endian.
uint64_t os_random_u64();

// base × (90 + r mod 21) / 100: 90 % to 110 % of the base.
uint64_t jittered_delay(uint64_t base_secs, uint64_t r);
// The base delay after a taken re-send, by the attempts counted with it: 600 s, 1 h, 4 h, 12 h,
// 1 day, then 2 days.
uint64_t first_set_resend_base_delay(uint32_t attempts);

std::string first_set_retry_key(std::string_view contact_id);

// Stores a new record for the contact (replacing any earlier one), due 108 to 132 s after
// `now`. Nothing happens for an empty list.
void first_set_retry_arm(messenger_store::EncryptedDb& db, std::string_view contact_id,
                         std::string_view chat_id, std::string_view mailbox,
                         std::string_view first_id, const PairRoot& root, uint64_t created_height,
                         std::span<const FirstSetEnvelope> envelopes, uint64_t now,
                         const RandomU64& random = os_random_u64);

std::optional<FirstSetRetry> load_first_set_retry(messenger_store::EncryptedDb& db,
                                                  std::string_view contact_id);
void save_first_set_retry(messenger_store::EncryptedDb& db, std::string_view contact_id,
                          const FirstSetRetry& retry);
// Removes the contact's record.
void first_set_retry_clear(messenger_store::EncryptedDb& db, std::string_view contact_id);
// Takes the envelope of `message_id` out of the contact's set, so that no re-send carries a
// message deleted before a relay took it; a set left empty goes as a whole.
void first_set_retry_drop_message(messenger_store::EncryptedDb& db, std::string_view contact_id,
                                  std::string_view message_id);

// The record's root as 32 bytes: exactly 64 hex digits of either case.
std::optional<PairRoot> first_set_retry_root(const FirstSetRetry& retry);
// Whether the announced root is still the contact's: a decodable root equal to the stored one,
// or an undecodable root while the contact has none.
bool first_set_root_stands(messenger_store::EncryptedDb& db, std::string_view contact_id,
                           const FirstSetRetry& retry);

// Raises the first outgoing row `first_id` of the chat after a re-send: Failed, Sending,
// WaitingForNetwork or LocalDraft to `status`, Degraded to AcceptedByRelay. Only AcceptedByRelay and Degraded act.
void first_set_retry_lift_status(messenger_store::EncryptedDb& db, std::string_view chat_id,
                                 std::string_view first_id, ChatStatus status);

// The ends by inbound traffic. An envelope of the contact arrived in `mailbox_id`: the retry
// ends when that is a pair mailbox of the announced root from the epoch before the one armed
// in up to three epochs after it.
void first_set_retry_heard_in(messenger_store::EncryptedDb& db, std::string_view contact_id,
                              std::string_view mailbox_id);
// The contact acknowledged `message_id`: the retry ends unless that is the first message or an
// envelope of the set.
void first_set_retry_receipt_for(messenger_store::EncryptedDb& db, std::string_view contact_id,
                                 std::string_view message_id);
// After the contact's announcement was adopted: the retry ends unless its root still stands,
// an undecodable root only when the contact now has one.
void first_set_retry_settle_root(messenger_store::EncryptedDb& db, std::string_view contact_id);

// Empties "pair_root:", "pair_root_loser:" and "pair_root_loser_until:" of the contact, then
// clears its first-set retry. Store errors are dropped: each write is tried regardless.
void forget_pair_root(messenger_store::EncryptedDb& db, std::string_view contact_id);

}  // namespace messenger_app::messaging
