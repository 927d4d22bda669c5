// Noting the gateway that answered a wallet command, in the profile that asked: the command
// reads under the AppState lock, releases it for the network, and takes it again only for this.
#pragma once

#include <filesystem>
#include <string_view>

namespace app_lib {

class AppState;

// Notes `gateway` as the active one when the profile of `profile_dir` is still the open one;
// after a lock or a switch there is nothing to note it in.
void note_wallet_gateway(AppState& state, const std::filesystem::path& profile_dir,
                         std::string_view gateway);

}  // namespace app_lib
