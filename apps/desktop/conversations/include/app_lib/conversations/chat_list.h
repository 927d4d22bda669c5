// The chat list: one row per visible chat thread with its trust, a preview of its newest
// message, its unread count and the contact's display name, alias and avatar; the read marks
// ("read:{chat}", Unix milliseconds) that mark_read moves; and open_chat, which makes sure a
// chat thread exists for a contact. The bodies hold the AppState lock for their whole work
// (list_chats and mark_read on the blocking pool); none does network work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/codec.h"

namespace app_lib {

class AppHandle;
class AppState;
struct Backend;

struct ChatThread {
  static constexpr std::string_view kJsonName = "ChatThread";

  std::string chat_id;
  std::string contact_id;
  std::string trust_state;  // "Blocked" whenever the contact is blocked
  int64_t updated_at = 0;
  int64_t last_message_at = 0;  // the newest message's minute; 0 without messages
  std::string preview;          // "Вы: " before an outgoing one; cut to 48 characters
  std::string preview_kind;
  std::string preview_body;
  bool preview_out = false;
  int64_t unread = 0;  // received messages created after the read mark
  std::string display_name;  // the alias, else the contact's profile name
  std::string avatar_img;
  std::string alias;
  std::string key_label;  // the contact's contact_key_label
  std::string address;    // where the contact's messages go, its name while no key is known
  // When the contact's key came, for a chat opened before it (by a mailbox): the chat says
  // there that its name changed. 0 otherwise.
  int64_t key_since = 0;
  // For a contact request: the groups this profile is in or invited to that list the sender
  // among their members, by name.
  std::vector<std::string> member_of;
  // A contact request whose card gives the mailbox of a contact already known here: that
  // contact's id. The request writes with a key that contact never showed (an account restored
  // on another computer does, and so may anyone who copies the mailbox), so it stays a request
  // and the page says whose mailbox it names.
  std::string names_contact;

  template <class V>
  void fields(V& v) {
    v("chat_id", chat_id);
    v("contact_id", contact_id);
    v("trust_state", trust_state);
    v("updated_at", updated_at);
    v("last_message_at", last_message_at);
    v("preview", preview);
    v("preview_kind", preview_kind);
    v("preview_body", preview_body);
    v("preview_out", preview_out);
    v("unread", unread);
    v("display_name", display_name);
    v("avatar_img", avatar_img);
    v("alias", alias);
    v("key_label", key_label);
    v("address", address);
    v("key_since", key_since);
    v("member_of", member_of);
    v("names_contact", names_contact);
  }
  bool operator==(const ChatThread&) const = default;
};

// The rows, newest thread first; writes nothing. "locked" without an open store, the debug
// text of the messaging error when the threads cannot be listed; a failed read of one field
// only leaves that field empty.
base::Result<std::vector<ChatThread>, std::string> list_chats_in(Backend& backend);
base::Result<std::vector<ChatThread>, std::string> list_chats(const AppHandle& app);

// Moves the chat's read mark to now in one immediate transaction; true when that changed its
// unread count. False, writing nothing, for an id that is neither a chat nor a contact.
base::Result<bool, std::string> mark_read_in(Backend& backend, std::string_view chat_id);
base::Result<bool, std::string> mark_read(const AppHandle& app, std::string_view chat_id);

// Writes the chat thread of the contact (or of the existing contact that owns `mailbox`),
// remembers the mailbox when the chat has none, and answers the chat id to use.
base::Result<std::string, std::string> open_chat(AppState& state, std::string_view contact_id,
                                                 const std::optional<std::string>& mailbox);

}  // namespace app_lib
