// The mailbox under which one device of an account publishes its prekeys. A pure function; any
// thread.
#pragma once

#include <string>
#include <string_view>

namespace messenger_app::registration {

// "prekeys:" followed by the device id.
inline std::string device_prekey_mailbox(std::string_view device_id) {
  return "prekeys:" + std::string(device_id);
}

}  // namespace messenger_app::registration
