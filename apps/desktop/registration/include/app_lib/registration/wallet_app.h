// Starting the wallet application, a separate program, for the user. Any thread; the started
// program is not waited for and outlives the call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace app_lib {

inline constexpr std::string_view kWalletProgram = "tavrin-wallet-desktop";
inline constexpr std::string_view kWalletNotInstalled = "wallet-not-installed";

// The first of: TAVRIN_WALLET_BIN when set, non-empty and existing; "tavrin-wallet-desktop"
// next to `own_executable`; the first directory of `path_list` (colon-separated) that holds a
// regular file of that name.
std::optional<std::filesystem::path> find_wallet_program(
    std::optional<std::string_view> wallet_bin, const std::filesystem::path& own_executable,
    std::string_view path_list);

// Starts the wallet program found from the environment, without arguments and with its
// standard streams on /dev/null, and answers its path. "wallet-not-installed" when none is
// found; "{path}: {system error}" when it cannot be started.
base::Result<std::string, std::string> open_wallet_app();

}  // namespace app_lib
