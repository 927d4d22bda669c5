/*
 * Wraps an opened store, with its admin-token flag, in a shared handle.
 */
#include "messenger_relay_server/shared_store.h"

namespace messenger_relay_server {

StoreHandle shared(RelayStore store, bool admin_token_held) {
  return std::make_shared<SharedStore>(std::move(store), admin_token_held);
}

}  // namespace messenger_relay_server
