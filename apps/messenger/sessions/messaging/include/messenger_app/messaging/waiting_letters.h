// Letters that wait for a peer's key: a one-to-one message that could not be sealed because no
// envelope-wrap key of the recipient was at hand is parked per contact ("letter_wait:{contact}",
// a JSON array of WaitingLetter, oldest first) with a reason entry per message
// ("out_reason:{message}" = the contact id while parked). This module holds the records, their
// parking and removal (the messaging worker's send job and re-send pass) and the read side that
// the conversation view uses to explain a pending outgoing message. Free functions on a
// borrowed profile database, on whatever thread holds it.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "messenger_app/messaging/messaging_error.h"
#include "json/codec.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

// The reason that outgoing_reasons reports for a letter that waits for a key.
inline constexpr std::string_view kWaitingForPeerKey = "waiting-for-peer-key";

struct WaitingLetter {
  static constexpr std::string_view kJsonName = "WaitingLetter";
  std::string relay_base;
  std::string contact_mailbox;
  std::string sender_id;
  std::string chat_id;
  std::string message_id;

  template <class V>
  void fields(V& v) {
    v("relay_base", relay_base);
    v("contact_mailbox", contact_mailbox);
    v("sender_id", sender_id);
    v("chat_id", chat_id);
    v("message_id", message_id);
  }
  bool operator==(const WaitingLetter&) const = default;
};

// The most letters one contact holds.
inline constexpr size_t kLettersPerContact = 64;

std::string letter_wait_key(std::string_view contact_id);  // "letter_wait:{contact}"
std::string out_reason_key(std::string_view message_id);   // "out_reason:{message}"

// The contact's letters, oldest first; a missing, unreadable or unparsable list is empty.
std::vector<WaitingLetter> letter_wait_list(messenger_store::EncryptedDb& db,
                                            std::string_view contact_id);
// Parks the letter (true), or leaves it where it is parked already (true, the list written back
// as it was); false without a write when kLettersPerContact letters wait. Its reason entry is
// written before the list; Store when either write fails (a reason entry may then stand alone).
Result<bool> letter_wait_push(messenger_store::EncryptedDb& db, std::string_view contact_id,
                              const WaitingLetter& letter);
// Takes the message's letter out (an emptied list stays as "[]") and empties its reason entry;
// failed writes are dropped.
void letter_wait_remove(messenger_store::EncryptedDb& db, std::string_view contact_id,
                        std::string_view message_id);

// Message id -> kWaitingForPeerKey for every id whose reason entry names a contact whose list
// still holds a letter with that id, else the failure code of a message that ended not sent
// (send_failure.h). Three batch reads whatever the number of ids; failed reads, unparsable
// lists and non-UTF-8 values only leave entries out. Never fails.
std::map<std::string, std::string> outgoing_reasons(messenger_store::EncryptedDb& db,
                                                    std::span<const std::string> message_ids);

}  // namespace messenger_app::messaging
