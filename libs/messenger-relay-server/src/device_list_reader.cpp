/*
 * Supplies a function that turns a JSON body into a device list head; an unreadable body gives
 * nothing, while a readable one carries verify()'s outcome along.
 */
#include "messenger_relay_server/device_list_reader.h"

#include "messenger_registration/device_list.h"

namespace messenger_relay_server {

DeviceListReader device_list_reader() {
  return [](std::string_view body) -> std::optional<DeviceListHead> {
    auto list = wire_json::from_json<messenger_registration::device_list::DeviceList>(body);
    if (!list) return std::nullopt;
    return DeviceListHead{list->account_pubkey, list->version, list->verify()};
  };
}

}  // namespace messenger_relay_server
