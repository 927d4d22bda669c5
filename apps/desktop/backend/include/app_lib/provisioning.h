// Provisioning the Main identities of a new profile from one 24-word phrase: one profile per
// requested room kind, tied together by a fresh "vault-" group key, the first made active and
// the others opened as its standby identities. Vazovo identities are never made here. The
// command holds the AppState lock for its whole run; nothing it made is rolled back.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "messenger_app/face/profile.h"

namespace app_lib {

class AppState;
struct Backend;

inline constexpr std::string_view kChooseAtLeastOneIdentity = "выберите хотя бы одну личность";
inline constexpr std::string_view kVazovoNeedsItsOwnPhrase =
    "«Vazovo» создаётся отдельной СОБСТВЕННОЙ фразой (Gate-4), не из основной — используйте "
    "настройку «Vazovo»";
inline constexpr std::string_view kNoRoomsToCreate = "нет комнат для создания";

struct ProvisionRequest {
  std::string mnemonic;
  std::optional<std::string> password;  // null or empty: none
  std::string network;
  std::optional<std::string> mode;                // the one kind when `kinds` is absent
  std::optional<std::vector<std::string>> kinds;  // the room kinds asked for
  bool recover_rotation = false;  // a restored phrase: mark rotation recovery and bundle replacement
  bool password_forgotten = false;  // of this identity's copy locked here (ForgottenPassword)
};

// The room kinds of a request ("open", "private", "ghost"), without duplicates, in order.
std::vector<std::string> requested_room_kinds(const std::optional<std::vector<std::string>>& kinds,
                                              const std::optional<std::string>& mode);

// The command "provision_rooms".
base::Result<void, std::string> provision_rooms(AppState& state, const ProvisionRequest& request);
base::Result<void, std::string> provision_rooms_with_recovery(Backend& backend,
                                                              const ProvisionRequest& request);

// Marks a restored identity: its next key publication replaces the published bundle, and its
// rotation number must be re-established from the chain. The marks' own error texts.
base::Result<void, std::string> mark_restored_identity(Backend& backend,
                                                       messenger_app::face::Profile& db);

}  // namespace app_lib
