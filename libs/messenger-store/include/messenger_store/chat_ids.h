// The ids under which chats are kept (`chat_messages.chat_id`, `chat_threads.chat_id`): a chat
// with one contact is kept under the contact's id; every other chat is its kind's prefix
// followed by the id of what it belongs to (the group, the MLS group in hex, the channel).
// Every part that builds or recognises a chat id names these, so that histories already saved
// keep reading as they were written. Plain constants and pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace messenger_store {

// A group's messages.
inline constexpr std::string_view kGroupChatPrefix = "group:";
// An MLS group's messages, by the group id in lower-case hex.
inline constexpr std::string_view kMlsChatPrefix = "mls:";
// A channel's posts.
inline constexpr std::string_view kChannelChatPrefix = "channel:";
// A group's key channel: the chat a group's key and control messages are sealed under.
inline constexpr std::string_view kGroupKeysChatPrefix = "group-keys:";

enum class ChatKind { Contact, Group, MlsGroup, Channel, GroupKeys };

// The kind of the chat kept under `chat_id`: the kind whose prefix it begins with, else a
// contact's. A bare prefix is of its kind, with an empty subject.
ChatKind chat_kind(std::string_view chat_id);

// What the chat belongs to: the id after its kind's prefix, or the contact id itself.
std::string_view chat_subject(std::string_view chat_id);

// The chat id of `kind` for `subject`; a contact's chat id is `subject` itself.
std::string chat_id_of(ChatKind kind, std::string_view subject);

}  // namespace messenger_store
