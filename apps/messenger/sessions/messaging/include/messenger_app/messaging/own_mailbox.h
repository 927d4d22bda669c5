// The key under which the profile store keeps the own mailbox: the account mailbox contacts
// reach this identity at, written when it is derived, chosen or carried over from a donor, and
// read by every part of the core that names the identity to others. Plain constant; any thread.
#pragma once

#include <string_view>

namespace messenger_app::messaging {

inline constexpr std::string_view kOwnMailboxKey = "my_mailbox";

}  // namespace messenger_app::messaging
