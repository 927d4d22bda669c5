/*
 * Parks outgoing letters per contact until they can be sent, and tells for a set of messages why
 * each is not sent. Each contact has one JSON list of parked letters, and each parked message has
 * a small entry naming its contact. Push and remove keep the two in step; outgoing_reasons follows
 * the entry to the list and merges the result with the recorded failure codes.
 */
#include "messenger_app/messaging/waiting_letters.h"

#include <algorithm>
#include <set>
#include <vector>

#include "base/utf8.h"
#include "messenger_app/messaging/send_failure.h"
#include "messenger_store/contact_keys.h"
#include "messenger_store/kv.h"

namespace messenger_app::messaging {
namespace {
constexpr std::string_view kOutReasonPrefix = "out_reason:";

Result<void> write_letters(messenger_store::EncryptedDb& db, std::string_view contact_id,
                           const std::vector<WaitingLetter>& letters) {
  TRY(messenger_store::put_blob(db, letter_wait_key(contact_id),
                                base::as_bytes(wire_json::to_json(letters))));
  return base::ok();
}
}  // namespace

std::string letter_wait_key(std::string_view contact_id) {
  return std::string(messenger_store::kLetterWaitPrefix) + std::string(contact_id);
}

std::string out_reason_key(std::string_view message_id) {
  return std::string(kOutReasonPrefix) + std::string(message_id);
}

std::vector<WaitingLetter> letter_wait_list(messenger_store::EncryptedDb& db,
                                            std::string_view contact_id) {
  auto stored = messenger_store::get_blob(db, letter_wait_key(contact_id));
  // A missing list and one that does not parse both read as empty, so the next push starts a new
  // list.
  if (!stored) return {};
  auto letters = wire_json::from_json<std::vector<WaitingLetter>>(base::as_text(*stored));
  if (!letters) return {};
  return std::move(letters).value();
}

Result<bool> letter_wait_push(messenger_store::EncryptedDb& db, std::string_view contact_id,
                              const WaitingLetter& letter) {
  std::vector<WaitingLetter> letters = letter_wait_list(db, contact_id);
  // The duplicate check stands before the limit, so pushing a parked message again succeeds even
  // when the list is full. The letter parked first stays; the new one is not merged into it.
  if (std::any_of(letters.begin(), letters.end(),
                  [&](const WaitingLetter& parked) { return parked.message_id == letter.message_id; })) {
    TRY(write_letters(db, contact_id, letters));
    return true;
  }
  if (letters.size() >= kLettersPerContact) return false;
  // The entry goes in before the list. If the list write then fails, the entry alone does no harm,
  // because outgoing_reasons also wants the message id in the list; a listed letter without an
  // entry would not be found.
  TRY(messenger_store::put_blob(db, out_reason_key(letter.message_id), base::as_bytes(contact_id)));
  letters.push_back(letter);
  TRY(write_letters(db, contact_id, letters));
  return true;
}

// Write errors are ignored, and an unknown message id leaves the list's content as it was. The
// message's entry is emptied, not deleted, and readers skip an empty contact.
void letter_wait_remove(messenger_store::EncryptedDb& db, std::string_view contact_id,
                        std::string_view message_id) {
  std::vector<WaitingLetter> letters = letter_wait_list(db, contact_id);
  std::erase_if(letters, [&](const WaitingLetter& parked) { return parked.message_id == message_id; });
  (void)write_letters(db, contact_id, letters);
  (void)messenger_store::put_blob(db, out_reason_key(message_id), {});
}

namespace {

// Message id -> the code each of those that ended not sent failed with.
std::map<std::string, std::string> failure_codes(messenger_store::EncryptedDb& db,
                                                 std::span<const std::string> message_ids) {
  std::map<std::string, std::string> codes;
  std::vector<std::string> keys;
  keys.reserve(message_ids.size());
  for (const auto& id : message_ids) keys.push_back(send_failure_key(id));
  auto stored = messenger_store::get_blobs(db, keys);
  // A failed read gives an empty map, so the caller carries on without codes.
  if (!stored) return codes;
  for (const auto& [key, value] : *stored) {
    std::string_view code = base::as_text(value);
    // Empty or non-UTF-8 values are passed over. Cutting the prefix off the blob name gives back
    // the message id.
    if (!code.empty() && base::valid_utf8(code))
      codes.emplace(key.substr(kSendFailurePrefix.size()), code);
  }
  return codes;
}

}  // namespace

// Reads in batches: failure codes, then the parked entries, then the lists those name. A failed
// batch read returns what was gathered so far.
std::map<std::string, std::string> outgoing_reasons(messenger_store::EncryptedDb& db,
                                                    std::span<const std::string> message_ids) {
  std::map<std::string, std::string> reasons = failure_codes(db, message_ids);
  std::vector<std::string> reason_keys;
  reason_keys.reserve(message_ids.size());
  for (const auto& id : message_ids) reason_keys.push_back(out_reason_key(id));
  auto parked = messenger_store::get_blobs(db, reason_keys);
  if (!parked) return reasons;

  std::map<std::string, std::string> contact_of;  // message id -> contact id
  std::set<std::string> list_keys;
  for (const auto& [key, value] : *parked) {
    std::string_view contact = base::as_text(value);
    if (contact.empty() || !base::valid_utf8(contact)) continue;
    contact_of.emplace(key.substr(kOutReasonPrefix.size()), contact);
    // A set, so ten messages parked for one contact cost one list read.
    list_keys.insert(letter_wait_key(contact));
  }
  if (contact_of.empty()) return reasons;

  const std::vector<std::string> keys(list_keys.begin(), list_keys.end());
  auto lists = messenger_store::get_blobs(db, keys);
  if (!lists) return reasons;
  std::map<std::string, std::set<std::string>, std::less<>> waiting;  // contact -> message ids
  for (const auto& [key, value] : *lists) {
    auto letters = wire_json::from_json<std::vector<WaitingLetter>>(base::as_text(value));
    if (!letters) continue;
    // The name without its prefix is the contact id again, the same text that contact_of holds.
    auto& ids = waiting[key.substr(messenger_store::kLetterWaitPrefix.size())];
    for (auto& letter : *letters) ids.insert(std::move(letter.message_id));
  }
  for (const auto& [id, contact] : contact_of) {
    auto found = waiting.find(contact);
    // Being in the list is what counts, since an entry can outlast its letter. Waiting replaces a
    // failure code recorded for the same message.
    if (found != waiting.end() && found->second.contains(id))
      reasons.insert_or_assign(id, std::string(kWaitingForPeerKey));
  }
  return reasons;
}

}  // namespace messenger_app::messaging
