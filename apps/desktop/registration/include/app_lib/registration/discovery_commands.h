// Finding another user from what is public about him on the chain, without an invite: by his
// registration (its commitment or the wallet address that paid for it) or by his TavID handle.
// Both answer where to write to him and leave his account key and pinned messaging identity in
// the profile. Each holds a network lease for its whole run and locks AppState only for its
// short reads and writes; the bodies run on the blocking pool.
#pragma once

#include <string>
#include <string_view>

#include "app_lib/registration/tavid_lookup_commands.h"
#include "base/result.h"

namespace app_lib {

class AppHandle;
class AppState;

base::Result<DiscoveredCard, std::string> discover_card(AppState& state, bool by_commitment,
                                                        std::string_view key);
base::Result<DiscoveredCard, std::string> discover_handle(AppState& state, std::string_view handle);

base::Result<DiscoveredCard, std::string> discover_registration_card(const AppHandle& app,
                                                                     bool by_commitment,
                                                                     std::string_view key);
base::Result<DiscoveredCard, std::string> discover_by_handle(const AppHandle& app,
                                                             std::string_view handle);

}  // namespace app_lib
