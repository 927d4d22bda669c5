// WorkerEvent: one messaging-worker event as the event poll hands it to the interface, worded by
// the core (for arrived rows, all but the rows themselves, which the poll reads as the history
// shows them). Plain values; any thread.
#pragma once

#include "messenger_app/face/events.h"

namespace app_lib {

using RegWait = messenger_app::face::RegWait;
using WorkerEvent = messenger_app::face::Event;

}  // namespace app_lib
