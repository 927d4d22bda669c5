// This account's own devices as the worker's jobs reach them: the multi-device registration
// and mirror sync of this device, its prekeys at the account mailbox, and the account's signed
// device list (linking this device in, and publishing the list). Implemented over the
// multi-device and device-list code in the program and scripted in tests. Called on the worker
// thread only; every relay request takes the running race's stop token.
#pragma once

#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/result.h"
#include "messenger_app/messaging/history.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::runtime {

class DeviceService {
 public:
  using TransportConfig = messenger_relay_client::TransportConfig;

  virtual ~DeviceService() = default;

  // Publishes this device's prekeys at the account's sync mailbox.
  virtual messaging::Result<void> md_register(messenger_store::EncryptedDb& db,
                                              std::string_view relay,
                                              const TransportConfig& transport,
                                              std::stop_token stop) = 0;
  // One mirror sync; the number of other devices' messages it stored as chat rows.
  virtual messaging::Result<size_t> md_sync(messenger_store::EncryptedDb& db,
                                            const messaging::HistoryKey& history_key,
                                            std::string_view relay,
                                            const TransportConfig& transport,
                                            std::stop_token stop) = 0;
  // This device's own prekeys at the account mailbox's relays.
  virtual messaging::Result<void> publish_device_prekeys(messenger_store::EncryptedDb& db,
                                                         std::string_view relay,
                                                         const TransportConfig& transport,
                                                         std::stop_token stop) = 0;
  // Adopts a newer account device list, then publishes the list with this device in it.
  virtual base::Result<void, std::string> link_self_into_device_list(
      messenger_store::EncryptedDb& db, std::string_view relay, const TransportConfig& transport,
      std::stop_token stop) = 0;
  // Uploads the account's signed device list to the account mailbox's relays.
  virtual base::Result<void, std::string> publish_device_list(messenger_store::EncryptedDb& db,
                                                              std::string_view relay,
                                                              const TransportConfig& transport,
                                                              std::stop_token stop) = 0;
};

}  // namespace messenger_app::runtime
