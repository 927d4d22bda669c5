// The name of a contact's first device in the profile's session and key tables, which every
// writer writes and every reader asks for; here, below the sessions, because delivery asks for
// that session too. A constant; any thread.
#pragma once

#include <string_view>

namespace messenger_app::messaging {

inline constexpr std::string_view kPrimaryDevice = "primary";

}  // namespace messenger_app::messaging
