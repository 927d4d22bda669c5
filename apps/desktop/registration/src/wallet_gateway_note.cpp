/*
 * Records which gateway answered a request, but only if the profile that asked is still the open
 * one when the lock is taken.
 */
#include "app_lib/registration/wallet_gateway_note.h"

#include "app_lib/app_state.h"
#include "messenger_app/face/registration.h"

namespace app_lib {

void note_wallet_gateway(AppState& state, const std::filesystem::path& profile_dir,
                         std::string_view gateway) {
  auto backend = state.lock();
  if (backend->is_open_profile(profile_dir))
    backend->face().registration().note_active_gateway(*backend->db, gateway);
}

}  // namespace app_lib
