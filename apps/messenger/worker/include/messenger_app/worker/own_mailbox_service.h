// The account's own mailbox as the worker's account jobs reach it: the prekey publication that
// keeps it reachable, and one cover ping into it. Implemented over the key publication and
// cover code in the program and scripted in tests. Called on the worker thread only; every
// relay request takes the running race's stop token.
#pragma once

#include <stop_token>
#include <string_view>

#include "messenger_app/messaging/messaging_error.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::runtime {

class OwnMailboxService {
 public:
  using TransportConfig = messenger_relay_client::TransportConfig;

  virtual ~OwnMailboxService() = default;

  // The "primary" prekey publication delivered to `mailbox`'s swarm.
  virtual messaging::Result<void> publish_prekeys(messenger_store::EncryptedDb& db,
                                                  std::string_view relay,
                                                  const TransportConfig& transport,
                                                  std::string_view mailbox,
                                                  std::stop_token stop) = 0;
  // One cover envelope into `own_mailbox` through `relay`.
  virtual messaging::Result<void> cover_ping(messenger_store::EncryptedDb& db,
                                             std::string_view relay,
                                             const TransportConfig& transport,
                                             std::string_view own_mailbox,
                                             std::stop_token stop) = 0;
};

}  // namespace messenger_app::runtime
