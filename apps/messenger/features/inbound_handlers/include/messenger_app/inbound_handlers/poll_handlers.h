// The handlers the inbound dispatch is given in production, made of the features whose payloads
// arrive one to one: the attachment downloads, the sender-key distributions, removal proposals
// and owner snapshots of groups, the MLS controls with the items they owe, and the delivery
// receipt. Pure construction; any thread.
#pragma once

#include "messenger_app/inbound/dispatch.h"

namespace messenger_app::messaging {

// The dispatch's handlers for what a poll delivers.
InboundHandlers poll_handlers();

}  // namespace messenger_app::messaging
