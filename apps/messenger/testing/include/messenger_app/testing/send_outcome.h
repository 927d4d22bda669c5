// What a send came to, as the tests of sending compare it: the name of the chat status it
// reached, or the debug text of its error. A pure function; any thread.
#pragma once

#include <string>

#include "messenger_app/messaging/chat_status.h"
#include "messenger_app/messaging/messaging_error.h"

namespace messenger_app::testing {

inline std::string outcome(const messaging::Result<messaging::ChatStatus>& sent) {
  return sent ? std::string(messaging::name(*sent)) : messaging::debug(sent.error());
}

}  // namespace messenger_app::testing
