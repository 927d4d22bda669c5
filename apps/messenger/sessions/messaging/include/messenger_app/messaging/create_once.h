// The store's create-once values and joined transaction under the names the messaging code
// uses; their errors convert to MessagingError (Store). See messenger_store/create_once.h.
#pragma once

#include "messenger_store/create_once.h"

namespace messenger_app::messaging {

using messenger_store::create_once;
using messenger_store::JoinedTransaction;

}  // namespace messenger_app::messaging
