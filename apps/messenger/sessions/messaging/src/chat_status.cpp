/*
 * Converts chat statuses to names and back by position in one table, so the table must follow the
 * enum's order.
 */
#include "messenger_app/messaging/chat_status.h"

namespace messenger_app::messaging {

std::string_view name(ChatStatus status) { return kChatStatusNames.at(size_t(status)); }

std::optional<ChatStatus> chat_status_from_name(std::string_view name) {
  for (size_t i = 0; i < kChatStatusNames.size(); ++i) {
    if (kChatStatusNames[i] == name) return ChatStatus(i);
  }
  return std::nullopt;
}

}  // namespace messenger_app::messaging
