/*
 * Keeps a single flag in the profile's key-value table, which one function raises and the other
 * reports and lowers, so several notes before a take count once.
 */
#include "messenger_app/screening/unreadable_letter.h"

#include <string_view>

#include "messenger_store/kv.h"

namespace messenger_app::messaging {

namespace {
constexpr std::string_view kUnreadableLetterKey = "unreadable_first_letter.v1";
}

void note_unreadable_letter(messenger_store::EncryptedDb& db) {
  (void)messenger_store::put_blob(db, kUnreadableLetterKey, base::as_bytes("1"));
}

bool take_unreadable_letter(messenger_store::EncryptedDb& db) {
  auto flag = messenger_store::read_blob(db, kUnreadableLetterKey);
  // A failed read counts as unset, like the empty value left by an earlier take.
  if (!flag || !*flag || (*flag)->empty()) return false;
  (void)messenger_store::put_blob(db, kUnreadableLetterKey, {});
  return true;
}

}  // namespace messenger_app::messaging
