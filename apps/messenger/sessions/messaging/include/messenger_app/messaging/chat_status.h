// The delivery state of a chat row, stored in the row by its name. Plain value and pure
// functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace messenger_app::messaging {

// The order is the numbering; only the names are stored.
enum class ChatStatus : uint8_t {
  LocalDraft,
  Sending,          // outgoing, being sent, or waiting for the recipient's key
  AcceptedByRelay,  // outgoing, the write quorum of signed storage receipts met
  Degraded,         // outgoing, taken only in part or without proof; also an own echo
  Fetched,          // incoming, received and stored
  Acked,            // outgoing, the recipient's delivery receipt arrived
  Failed,           // outgoing, refused before sending or taken by no relay
  Expired,
  // outgoing, taken by no relay for a reason that passes (none reachable, throttled, full, out
  // of time): sent again by itself while it can still be delivered
  WaitingForNetwork,
};

inline constexpr std::array<std::string_view, 9> kChatStatusNames = {
    "LocalDraft", "Sending", "AcceptedByRelay", "Degraded",         "Fetched",
    "Acked",      "Failed",  "Expired",         "WaitingForNetwork"};

std::string_view name(ChatStatus status);
// The state of exactly that name, letter case included.
std::optional<ChatStatus> chat_status_from_name(std::string_view name);

}  // namespace messenger_app::messaging
