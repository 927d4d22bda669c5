// The profile store's keys of a pair mailbox's registration marks: the mark that its relays took
// the registration and the refusal they gave. Named below the pair roots because the note of the
// own relay's move, in delivery, clears every registration mark. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace messenger_app::messaging {

std::string pair_mailbox_registered_key(std::string_view mailbox_id);
std::string pair_mailbox_refusal_key(std::string_view mailbox_id);

}  // namespace messenger_app::messaging
