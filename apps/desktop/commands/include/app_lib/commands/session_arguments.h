// The session commands whose functions take their arguments in another shape than the page
// sends them: the arguments passed on as they were read, only regrouped or retyped. Main
// thread, as the commands they call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace app_lib {
class AppHandle;
class AppState;
}  // namespace app_lib

namespace app_lib::commands {

// ghost_begin with the positions as read (non-negative whole numbers); a position beyond the
// signed range reaches the function as the largest one, which it refuses like any other.
base::Result<std::string, std::string> ghost_begin_at(AppState& state,
                                                      const std::vector<uint64_t>& positions);

// provision_rooms with its arguments gathered into the request; "recoverRotation" asks for
// recovery and "passwordForgotten" says the locked copy's password is forgotten, each only when
// given as true.
base::Result<void, std::string> provision_rooms_as_asked(
    AppState& state, const std::string& mnemonic, const std::optional<std::string>& password,
    const std::string& network, const std::optional<std::string>& mode,
    const std::optional<std::vector<std::string>>& kinds, std::optional<bool> recover_rotation,
    std::optional<bool> password_forgotten);

// create_backup with its arguments gathered into the request; each part is carried only when
// given as true.
base::Result<void, std::string> create_backup_as_asked(
    AppState& state, const std::string& path, const std::string& password,
    std::optional<bool> wallet, std::optional<bool> messages, std::optional<bool> contacts,
    std::optional<bool> groups, std::optional<bool> media);

// cloud_backup_upload with its arguments gathered into the request, as create_backup's.
base::Result<void, std::string> cloud_backup_upload_as_asked(
    const AppHandle& app, const std::string& password, std::optional<bool> wallet,
    std::optional<bool> messages, std::optional<bool> contacts, std::optional<bool> groups,
    std::optional<bool> media);

// wipe_data with the three kinds of data gathered into the choice; the password is read (the
// page sends it) and not used.
base::Result<void, std::string> wipe_data_as_asked(const AppHandle& app, bool messages,
                                                   bool contacts, bool groups, bool wallet,
                                                   const std::optional<std::string>& password);

}  // namespace app_lib::commands
