// The relay's reader of uploaded device lists: the account's signed list read as JSON and
// verified (signature, device count and keys) before the upload route compares it with the
// request's headers. Stateless; any thread.
#pragma once

#include "messenger_relay_server/relay_services.h"

namespace messenger_relay_server {

DeviceListReader device_list_reader();

}  // namespace messenger_relay_server
