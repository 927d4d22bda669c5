/*
 * Keeps the retry state of delivery receipts, one JSON map per contact, and decides when a receipt
 * is due, expired or revived. Writers load the map, change the copy in memory and save it whole if
 * something changed. A relay notice goes through MailboxNotices, which picks the contacts worth
 * visiting, to resume, which resets their exhausted entries. Nothing here locks, so two
 * interleaved writers of one contact would lose a change.
 */
#include "messenger_app/receipts/receipt_retry.h"

#include <algorithm>
#include <limits>
#include <set>
#include <variant>

#include "base/log.h"
#include "base/utf8.h"
#include "json/codec.h"
#include "messenger_app/relay_bootstrap/self_host_relay.h"
#include "messenger_app/swarm_routing/swarm_resolution.h"
#include "messenger_store/contact_keys.h"
#include "messenger_store/contacts.h"
#include "messenger_store/kv.h"

namespace messenger_app::messaging::receipt_retry {

namespace routing = messenger_app::swarm_routing;
using Kind = MessagingError::Kind;

namespace {

// Read by hand rather than as a codec map, which would keep the later of two equal ids: a
// message id given twice makes the value unreadable.
base::Result<RetryMap, wire_json::JsonError> parse_map(std::string_view text) {
  wire_json::Reader reader(text);
  RetryMap map;
  TRY(reader.begin_object());
  std::string_view key;
  while (TRY(reader.next_member(key))) {
    std::string id(key);
    Retry entry;
    TRY(wire_json::read(reader, entry));
    if (!map.emplace(std::move(id), std::move(entry)).second)
      return base::fail(reader.error(wire_json::JsonErrorKind::DuplicateField, "message id twice"));
  }
  TRY(reader.finish());
  return map;
}

// The writers' load: a map that does not read is replaced by an empty one, so one bad value
// does not block that contact's receipts (and fail every listed message) for good.
Result<RetryMap> load_or_reset(messenger_store::EncryptedDb& db, std::string_view contact_id) {
  auto map = load(db, contact_id);
  // Only Crypto leads to a reset. A Store error goes back to the caller, so a passing read failure
  // does not wipe attempt counts and prepared receipts.
  if (map.has_value() || map.error() != MessagingError(Kind::Crypto)) return map;
  base::diag("receipt-retry", "unreadable retry state of a contact replaced by an empty one");
  // Saved at once because callers save only on a change of their own; otherwise the bad value
  // could stay and be reported again at the next call.
  TRY(save(db, contact_id, {}));
  return RetryMap{};
}

// Strips all of them: "relay//" becomes "relay", and "//" becomes empty.
std::string_view without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

// Expects `relay` already stripped of trailing slashes, as only the other side is stripped here.
bool serves(messenger_store::EncryptedDb& db, std::string_view mailbox, std::string_view relay,
            bool onion, int64_t now) {
  auto resolved = routing::resolve_swarm_members_at(db, mailbox, onion, now);
  if (const auto* found = std::get_if<routing::SwarmResolveMembers::Members>(&resolved.value)) {
    return std::any_of(found->members.begin(), found->members.end(), [&](const auto& member) {
      return without_trailing_slashes(member.base) == relay;
    });
  }
  // The self-hosted relay counts only when there is no source; a member list without the relay
  // ends in false above.
  if (std::holds_alternative<routing::SwarmResolveMembers::NoSource>(resolved.value)) {
    auto self_hosted = relay_bootstrap::self_host_relay(db);
    return self_hosted && without_trailing_slashes(*self_hosted) == relay;
  }
  return false;
}

// Whether resume could change a stored map: it holds an entry, or it does not read (and is
// replaced).
bool resume_may_change(base::ByteView value) {
  // Uses the same two checks as load, so a value that load would refuse is visited and gets
  // replaced.
  const std::string_view text = base::as_text(value);
  if (!base::valid_utf8(text)) return true;
  auto map = parse_map(text);
  return !map.has_value() || !map->empty();
}

// The listed contacts whose stored map resume could change, in list order: one range read of
// the maps, and the contact list only when one of them qualifies.
std::optional<std::vector<std::string>> contacts_to_resume(messenger_store::EncryptedDb& db) {
  auto stored = messenger_store::blobs_with_prefix(db, messenger_store::kAckRetryPrefix);
  // nullopt means the lookup failed, while an empty vector means nobody needs a visit. The caller
  // caches the second and retries after the first.
  if (!stored.has_value()) return std::nullopt;
  std::set<std::string, std::less<>> candidates;
  for (const auto& [key, value] : *stored) {
    if (resume_may_change(value))
      candidates.insert(key.substr(messenger_store::kAckRetryPrefix.size()));
  }
  std::vector<std::string> contacts;
  if (candidates.empty()) return contacts;
  auto listed = messenger_store::list_crypto_contacts(db);
  if (!listed.has_value()) return std::nullopt;
  for (auto& contact : *listed) {
    // Walking the contact list keeps its order and leaves out stored maps whose contact is not
    // listed.
    if (candidates.contains(contact.contact_id)) contacts.push_back(std::move(contact.contact_id));
  }
  return contacts;
}

// True from 12 attempts on. An expired entry does not count, so resume cannot bring it back.
bool exhausted(const Retry& entry) {
  return !entry.expired_at && entry.attempts > kMaxAttemptsWhileDue;
}

}  // namespace

std::string retry_key(std::string_view contact_id) {
  return std::string(messenger_store::kAckRetryPrefix).append(contact_id);
}

Result<RetryMap> load(messenger_store::EncryptedDb& db, std::string_view contact_id) {
  auto stored = TRY(messenger_store::read_blob(db, retry_key(contact_id)));
  if (!stored) return RetryMap{};
  std::string_view text(reinterpret_cast<const char*>(stored->data()), stored->size());
  if (!base::valid_utf8(text)) return base::fail(MessagingError(Kind::Crypto));
  auto map = parse_map(text);
  if (!map.has_value()) return base::fail(MessagingError(Kind::Crypto));
  return std::move(*map);
}

Result<void> save(messenger_store::EncryptedDb& db, std::string_view contact_id,
                  const RetryMap& map) {
  TRY(messenger_store::put_blob(db, retry_key(contact_id), base::as_bytes(wire_json::to_json(map))));
  return base::ok();
}

bool age(Retry& entry, uint64_t now) {
  bool changed = false;
  if (!entry.created_at) {
    entry.created_at = now;
    changed = true;
  }
  // Keeps the first expiry time; later calls do not move it.
  if (entry.expired_at) return changed;
  // A clock set back gives age 0: with created_at 160 and now 100 the plain subtraction would wrap
  // to a huge age and expire the entry at once.
  uint64_t age = now > *entry.created_at ? now - *entry.created_at : 0;
  if (age >= kEntryLifetimeSecs) {
    entry.expired_at = now;
    entry.expiry_event = std::string(kExpiryEvent);
    entry.prepared.reset();
    changed = true;
  }
  return changed;
}

std::string_view device_of(const Retry& entry) {
  return entry.device ? std::string_view(*entry.device) : kPrimaryDevice;
}

Result<void> ack_retry_track(messenger_store::EncryptedDb& db, std::string_view contact_id,
                             std::string_view message_id, uint64_t now, std::string_view device) {
  auto map = TRY(load_or_reset(db, contact_id));
  auto [entry, inserted] = map.try_emplace(std::string(message_id));
  // "primary" is left unstored; device_of supplies it when the field is absent.
  if (inserted && device != kPrimaryDevice) entry->second.device = std::string(device);
  bool aged = age(entry->second, now);
  // A new entry has no created_at yet, so age reports a change for it too.
  if (inserted || aged) TRY(save(db, contact_id, map));
  return base::ok();
}

Result<void> ack_retry_retain(messenger_store::EncryptedDb& db, std::string_view contact_id,
                              std::span<const std::string> kept_ids) {
  auto map = TRY(load_or_reset(db, contact_id));
  // An empty kept_ids drops every entry.
  size_t removed = std::erase_if(map, [&](const auto& item) {
    return std::find(kept_ids.begin(), kept_ids.end(), item.first) == kept_ids.end();
  });
  if (removed > 0) TRY(save(db, contact_id, map));
  return base::ok();
}

bool ack_retry_due(messenger_store::EncryptedDb& db, std::string_view contact_id,
                   std::string_view message_id, uint64_t now) {
  // Tracking may create the entry or expire it, so the check below sees the current state. A
  // created entry has 0 attempts and next_due 0 and is therefore due immediately; with no device
  // passed, it belongs to "primary".
  if (!ack_retry_track(db, contact_id, message_id, now).has_value()) return false;
  auto map = load(db, contact_id);
  if (!map.has_value()) return false;
  auto found = map->find(std::string(message_id));
  if (found == map->end()) return false;
  const Retry& entry = found->second;
  // Attempts of 11 still pass and 12 do not. This check does not count an attempt itself.
  return !entry.expired_at && entry.attempts <= kMaxAttemptsWhileDue && now >= entry.next_due;
}

// Attempt 1 has base 5 and range 4 to 6, so random 7 gives 4 + 7 % 3 = 5. Attempt 10 has base
// 2,560; attempt 11 would have 5,120, is capped at 3,600 and ranges from 2,880 to 4,320. Attempt 0
// counts as 1.
uint64_t ack_retry_delay(uint32_t attempt, uint64_t random) {
  uint32_t doublings = std::max<uint32_t>(attempt, 1) - 1;
  // 5·2^10 is past the cap already, so no shift can overflow.
  uint64_t base = std::min(kFirstDelaySecs << std::min<uint32_t>(doublings, 10), kMaxDelaySecs);
  uint64_t lo = base * 80 / 100, hi = base * 120 / 100;
  return lo + random % (hi - lo + 1);
}

bool mailbox_uses_relay(messenger_store::EncryptedDb& db, std::string_view mailbox,
                        std::string_view relay_base, int64_t now) {
  std::string_view relay = without_trailing_slashes(relay_base);
  // Tested after stripping, so "/" is refused too; it could otherwise equal a member base that
  // strips to nothing.
  if (relay.empty()) return false;
  return serves(db, mailbox, relay, false, now) || serves(db, mailbox, relay, true, now);
}

Result<void> resume(messenger_store::EncryptedDb& db, std::string_view contact_id,
                    std::optional<std::string_view> mailbox,
                    std::optional<std::string_view> relay_base, uint64_t now) {
  auto map = TRY(load_or_reset(db, contact_id));
  if (map.empty()) return base::ok();
  bool changed = false;
  // Runs before the revival loop, so an entry that reaches seven days now expires instead of being
  // revived.
  for (auto& [id, entry] : map) changed |= age(entry, now);

  // Swarm resolution only when some entry could be revived at all.
  const int64_t at = int64_t(std::min<uint64_t>(now, std::numeric_limits<int64_t>::max()));
  // Remembers whether the relay serves the contact's own mailbox, so that this is resolved at most
  // once per call, and not at all without an exhausted entry.
  std::optional<bool> contact_served;
  auto all_qualify = [&] {
    if (!mailbox) return true;
    if (!contact_served) {
      // Stays false when no relay address was given or the contact's own mailbox is absent or not
      // UTF-8.
      contact_served = false;
      if (relay_base) {
        auto own = messenger_store::get_blob(db, messenger_store::contact_mailbox_key(contact_id));
        std::string_view text =
            own ? std::string_view(reinterpret_cast<const char*>(own->data()), own->size())
                : std::string_view();
        contact_served =
            own && base::valid_utf8(text) && mailbox_uses_relay(db, text, *relay_base, at);
      }
    }
    return *contact_served;
  };
  for (auto& [id, entry] : map) {
    if (!exhausted(entry)) continue;
    // The order matters: all_qualify() is true when `mailbox` is unset, so the dereference below
    // it is reached only with a value. Comparing mailboxes also comes before the costlier relay
    // lookup.
    bool candidate =
        all_qualify() ||
        (entry.prepared &&
         (entry.prepared->mailbox == *mailbox ||
          (relay_base && mailbox_uses_relay(db, entry.prepared->mailbox, *relay_base, at))));
    if (!candidate) continue;
    // created_at is left alone, so a revival grants new attempts but does not extend the seven
    // days.
    entry.attempts = 0;
    entry.next_due = now;
    changed = true;
  }
  if (changed) TRY(save(db, contact_id, map));
  return base::ok();
}

Result<void> ack_retry_new_outgoing(messenger_store::EncryptedDb& db, std::string_view contact_id,
                                    uint64_t now) {
  // With neither mailbox nor relay given, each exhausted entry qualifies without a swarm lookup.
  return resume(db, contact_id, std::nullopt, std::nullopt, now);
}

void ack_retry_mailbox_available(messenger_store::EncryptedDb& db, std::string_view mailbox,
                                 std::string_view relay_base, uint64_t now) {
  // A temporary object, so each call looks up the contacts afresh; a run of notices should share
  // one MailboxNotices.
  MailboxNotices(db).available(mailbox, relay_base, now);
}

void MailboxNotices::available(std::string_view mailbox, std::string_view relay_base,
                               uint64_t now) {
  // A failed lookup visits nobody this time and is tried again at the next notice.
  if (!contacts_) contacts_ = contacts_to_resume(db_);
  if (!contacts_) return;
  // The result is dropped so that a failure for one contact does not keep the others from being
  // resumed.
  for (const std::string& contact : *contacts_) (void)resume(db_, contact, mailbox, relay_base, now);
}

}  // namespace messenger_app::messaging::receipt_retry
