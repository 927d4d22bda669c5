/*
 * Maps between a chat id and its kind and subject, where the kind is a prefix of the id, and
 * building and parsing share one prefix table.
 */
#include "messenger_store/chat_ids.h"

namespace messenger_store {
namespace {

std::string_view prefix_of(ChatKind kind) {
  switch (kind) {
    case ChatKind::Contact:
      return {};
    case ChatKind::Group:
      return kGroupChatPrefix;
    case ChatKind::MlsGroup:
      return kMlsChatPrefix;
    case ChatKind::Channel:
      return kChannelChatPrefix;
    case ChatKind::GroupKeys:
      return kGroupKeysChatPrefix;
  }
  return {};
}

}  // namespace

// Contact is the fallback and is not tried in the loop: its prefix is empty, and every id starts
// with that.
ChatKind chat_kind(std::string_view chat_id) {
  for (ChatKind kind :
       {ChatKind::Group, ChatKind::MlsGroup, ChatKind::Channel, ChatKind::GroupKeys}) {
    if (chat_id.starts_with(prefix_of(kind))) return kind;
  }
  return ChatKind::Contact;
}

std::string_view chat_subject(std::string_view chat_id) {
  return chat_id.substr(prefix_of(chat_kind(chat_id)).size());
}

std::string chat_id_of(ChatKind kind, std::string_view subject) {
  return std::string(prefix_of(kind)).append(subject);
}

}  // namespace messenger_store
