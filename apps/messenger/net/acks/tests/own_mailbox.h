// The own mailbox whose envelopes the ack tests acknowledge: its address and its owner token.
#pragma once

#include <string_view>

#include "base/bytes.h"

namespace messenger_app::testing {

inline constexpr std::string_view kOwnMailbox = "own-mailbox";
inline const base::Bytes kOwnMailboxOwner = {'o', 'w', 'n'};

}  // namespace messenger_app::testing
