#include "app_lib/payment_password.h"

#include "app_lib/app_state.h"
#include "app_lib/state_root.h"
#include "messenger_app/face/profiles.h"

namespace app_lib {

base::Result<void, std::string> verify_payment_password(Backend& backend,
                                                        const std::optional<std::string>& password) {
  if (backend.face().profiles().meta_password_skipped(backend.profile_dir)) {
    if (!backend.db) return base::fail(std::string(kPaymentProfileLocked));
    return base::ok();
  }
  if (!password || password->empty()) return base::fail(std::string(kPaymentPasswordNeeded));
  // The extra handle is closed as soon as it has shown that the password opens the vault.
  if (!backend.face().profiles().unlock_profile(backend.keystore, backend.profile_dir, *password))
    return base::fail(std::string(kPaymentPasswordWrong));
  return base::ok();
}

}  // namespace app_lib
