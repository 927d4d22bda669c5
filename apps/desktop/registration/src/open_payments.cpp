/*
 * Rechecks payments without a clear answer, lending the wallet the profile for one short step at a
 * time.
 */
#include "app_lib/registration/open_payments.h"

#include "app_lib/app_state.h"
#include "app_lib/page_refusal.h"

namespace app_lib {

namespace face = messenger_app::face;

// False means the profile was closed or switched and `step` did not run.
bool OpenPaymentProfile::with_profile(const std::function<void(face::Profile&)>& step) {
  auto backend = state_.lock();
  if (!backend->is_open_profile(profile_dir_)) return false;
  step(*backend->db);
  return true;
}

base::Result<std::set<std::string>, std::string> recheck_open_payments(
    AppState& state, const std::filesystem::path& profile_dir, const face::PaymentSeed& seed,
    std::string_view network, const messenger_app::face::TransportConfig& transport) {
  // The lock ends with this statement; it must be free because each with_profile call takes it
  // again.
  face::Wallet& wallet = state.lock()->face().wallet();
  OpenPaymentProfile profile(state, profile_dir);
  auto held = wallet.recheck_open_payments(profile, seed, network, transport);
  if (!held) return refuse(held.error());
  return std::move(held).value();
}

}  // namespace app_lib
