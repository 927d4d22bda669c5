// The messaging error as words a person reads, where a notice joins it into a sentence: one
// fixed Russian phrase for every kind, a relay's failure by its kind and a server failure with
// its status, never a code name. The English interface shows each phrase from its table of the
// core's texts. Pure functions; any thread.
#pragma once

#include <string>

#include "messenger_app/messaging/messaging_error.h"
#include "messenger_relay_client/relay_client_error.h"

namespace messenger_app::messaging {

std::string failure_words(const messenger_relay_client::RelayClientError& error);
// A broken group rule reads as the rule's own sentence.
std::string failure_words(const MessagingError& error);

}  // namespace messenger_app::messaging
