// How a send ended, as the one-to-one tests compare it: the state's name, or the error's debug
// text.
#pragma once

#include <string>

#include "messenger_app/messaging/chat_status.h"
#include "messenger_app/messaging/messaging_error.h"

namespace messenger_app::testing {

inline std::string outcome(const messaging::Result<messaging::ChatStatus>& sent) {
  return sent ? std::string(messaging::name(*sent)) : messaging::debug(sent.error());
}

}  // namespace messenger_app::testing
