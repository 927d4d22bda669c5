/*
 * Adapts what the binder reads from the shell to what the session, backup and wipe functions take.
 * The binder yields separate values, unsigned positions and optional flags; the functions here
 * pack them into one request or convert them, then return the callee's result untouched. They hold
 * no state and refuse nothing themselves, so an error seen by the page comes from the function
 * called.
 */
#include "app_lib/commands/session_arguments.h"

#include <algorithm>
#include <limits>

#include "app_lib/backup_commands.h"
#include "app_lib/cloud_backup.h"
#include "app_lib/data_wipe.h"
#include "app_lib/provisioning.h"
#include "app_lib/unlock_steps.h"
#include "app_lib/vazovo.h"

namespace app_lib::commands {

base::Result<std::string, std::string> ghost_begin_at(AppState& state,
                                                      const std::vector<uint64_t>& positions) {
  // Kept as uint64_t because std::min needs both operands of one type.
  constexpr uint64_t kLargest = std::numeric_limits<int64_t>::max();
  std::vector<int64_t> signed_positions;
  signed_positions.reserve(positions.size());
  // A position above the int64_t maximum becomes that maximum, where a bare cast would wrap it:
  // 2^64 - 1 would turn into -1. Order and duplicates are kept, so 3,24,5,5 passes as it is.
  for (uint64_t p : positions) signed_positions.push_back(int64_t(std::min(p, kLargest)));
  return ghost_begin(state, signed_positions);
}

base::Result<void, std::string> provision_rooms_as_asked(
    AppState& state, const std::string& mnemonic, const std::optional<std::string>& password,
    const std::string& network, const std::optional<std::string>& mode,
    const std::optional<std::vector<std::string>>& kinds, std::optional<bool> recover_rotation,
    std::optional<bool> password_forgotten) {
  // Only the two flags are folded to false when absent; password, mode and kinds stay optional, so
  // the callee can still tell a missing value from an empty one.
  return provision_rooms(state, ProvisionRequest{mnemonic, password, network, mode, kinds,
                                                 recover_rotation.value_or(false),
                                                 password_forgotten.value_or(false)});
}

base::Result<void, std::string> create_backup_as_asked(
    AppState& state, const std::string& path, const std::string& password,
    std::optional<bool> wallet, std::optional<bool> messages, std::optional<bool> contacts,
    std::optional<bool> groups, std::optional<bool> media) {
  // A part left out counts as not asked for: with media alone set to true, the request carries
  // false, false, false, false, true.
  auto given = [](std::optional<bool> part) { return part.value_or(false); };
  return create_backup(state, BackupRequest{path, password, given(wallet), given(messages),
                                            given(contacts), given(groups), given(media)});
}

base::Result<void, std::string> cloud_backup_upload_as_asked(
    const AppHandle& app, const std::string& password, std::optional<bool> wallet,
    std::optional<bool> messages, std::optional<bool> contacts, std::optional<bool> groups,
    std::optional<bool> media) {
  auto given = [](std::optional<bool> part) { return part.value_or(false); };
  return cloud_backup_upload(app, CloudUploadRequest{password, given(wallet), given(messages),
                                                     given(contacts), given(groups), given(media)});
}

base::Result<void, std::string> wipe_data_as_asked(const AppHandle& app, bool messages,
                                                   bool contacts, bool groups, bool wallet,
                                                   const std::optional<std::string>&) {
  // The wallet flag goes beside the choice, not inside it.
  return wipe_data(app, WipeChoice{messages, contacts, groups}, wallet);
}

}  // namespace app_lib::commands
