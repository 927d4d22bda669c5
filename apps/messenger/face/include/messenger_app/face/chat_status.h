// ChatStatus: the delivery state of a chat row as the face hands it out (a text's send, a group
// text sent at once), with the name each state is stored and shown under. Plain value and
// constant words; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace messenger_app::face {

// The order is the numbering.
enum class ChatStatus : uint8_t {
  LocalDraft,
  Sending,          // outgoing, being sent, or waiting for the recipient's key
  AcceptedByRelay,  // outgoing, the write quorum of signed storage receipts met
  Degraded,         // outgoing, taken only in part or without proof; also an own echo
  Fetched,          // incoming, received and stored
  Acked,            // outgoing, the recipient's delivery receipt arrived
  Failed,           // outgoing, refused before sending or taken by no relay
  Expired,
  WaitingForNetwork,  // outgoing, taken by no relay for a reason that passes: sent again
};

inline constexpr std::array<std::string_view, 9> kChatStatusNames = {
    "LocalDraft", "Sending", "AcceptedByRelay", "Degraded",         "Fetched",
    "Acked",      "Failed",  "Expired",         "WaitingForNetwork"};

constexpr std::string_view name(ChatStatus status) {
  return kChatStatusNames[static_cast<size_t>(status)];
}

}  // namespace messenger_app::face
