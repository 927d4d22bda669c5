/*
 * Reads and stores the ICE configuration under the AppState lock; without an open profile a read
 * gives the default configuration, while a write is refused as "locked".
 */
#include "app_lib/network/ice_commands.h"

#include "app_lib/app_state.h"

namespace app_lib {

IceConfig get_ice_config(AppState& state) {
  auto backend = state.lock();
  if (!backend->db) return {};
  return read_ice_config(backend->face().network(), *backend->db);
}

base::Result<void, std::string> set_ice_config(AppState& state, IceConfig config) {
  auto backend = state.lock();
  if (!backend->db) return base::fail(std::string("locked"));
  return write_ice_config(backend->face().network(), *backend->db, std::move(config));
}

}  // namespace app_lib
