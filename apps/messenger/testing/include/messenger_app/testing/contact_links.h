// Contact links written as another person's program writes them, for tests that hand a profile
// a pasted link: the plain link (naming the account behind another compartment's mailbox when
// `account_mailbox` or `account_identity` is given, and the account key when `account_key` is)
// and one anchored in a relay of the network `net`. Free functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"

namespace messenger_app::testing {

std::string contact_link_text(std::string_view mailbox, std::string_view name = "",
                              base::ByteView identity = {}, std::string_view relay = "",
                              std::string_view account_mailbox = "",
                              base::ByteView account_identity = {},
                              base::ByteView account_key = {});

// Anchored at the relay "a" (https://a.example) of `net`.
std::string anchored_link_text(std::string_view mailbox, base::ByteView identity,
                               std::string_view net);

}  // namespace messenger_app::testing
