/*
 * Looks up the application state for the relay settings command, whose table row binds the app
 * handle, and forwards the four values unchanged.
 */
#include "app_lib/commands/network_arguments.h"

#include "app_lib/app_handle.h"
#include "app_lib/app_state.h"
#include "app_lib/commands/binding.h"
#include "app_lib/network/relay_settings.h"

namespace app_lib::commands {

base::Result<void, std::string> set_relay_settings_as_asked(const AppHandle& app,
                                                            const std::string& relay_url,
                                                            bool use_proxy,
                                                            const std::string& socks5_url,
                                                            bool proxy_required) {
  auto state = app.try_state<AppState>();
  // The arguments have been read by now, so a malformed one is reported before an unmanaged state;
  // a row bound with State refuses in the opposite order.
  if (!state) return base::fail(state_not_managed("set_relay_settings"));
  return set_relay_settings(state, relay_url, use_proxy, socks5_url, proxy_required);
}

}  // namespace app_lib::commands
