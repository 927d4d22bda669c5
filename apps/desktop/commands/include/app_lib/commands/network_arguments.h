// The network commands whose functions take their arguments in another shape than the page
// sends them: the arguments passed on as they were read. On the thread the command runs on.
#pragma once

#include <string>

#include "base/result.h"

namespace app_lib {
class AppHandle;
}

namespace app_lib::commands {

// set_relay_settings on the managed state, which its background thread keeps alive.
base::Result<void, std::string> set_relay_settings_as_asked(const AppHandle& app,
                                                            const std::string& relay_url,
                                                            bool use_proxy,
                                                            const std::string& socks5_url,
                                                            bool proxy_required);

}  // namespace app_lib::commands
