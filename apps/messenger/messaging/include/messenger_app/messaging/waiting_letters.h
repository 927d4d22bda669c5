// Letters that wait for a peer's key: a one-to-one message that could not be sealed because no
// envelope-wrap key of the recipient was at hand is parked per contact ("letter_wait:{contact}",
// a JSON array of WaitingLetter, oldest first) with a reason entry per message
// ("out_reason:{message}" = the contact id while parked). This module holds the records and the
// read side that the conversation view uses to explain a pending outgoing message. Free
// functions on a borrowed profile database, on whatever thread holds it.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>

#include "json/codec.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

// The one reason that outgoing_reasons reports.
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

std::string letter_wait_key(std::string_view contact_id);  // "letter_wait:{contact}"
std::string out_reason_key(std::string_view message_id);   // "out_reason:{message}"

// Message id -> kWaitingForPeerKey for every id whose reason entry names a contact whose list
// still holds a letter with that id. Two batch reads whatever the number of ids; failed reads,
// unparsable lists and non-UTF-8 values only leave entries out. Never fails.
std::map<std::string, std::string> outgoing_reasons(messenger_store::EncryptedDb& db,
                                                    std::span<const std::string> message_ids);

}  // namespace messenger_app::messaging
