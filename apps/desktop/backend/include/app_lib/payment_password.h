// The payment password check that every command spending from the profile's payment account
// (and a change of the pinned relay-list root key) runs first: whether the password opens the
// profile's vault, or whether the profile was made without one. Changes nothing. Called with
// the AppState lock held; the vault's key derivation runs under it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace app_lib {

struct Backend;

inline constexpr std::string_view kPaymentProfileLocked = "профиль заблокирован";
inline constexpr std::string_view kPaymentPasswordNeeded = "нужен пароль для подтверждения оплаты";
inline constexpr std::string_view kPaymentPasswordWrong = "неверный пароль";

// A profile whose meta file says "password_skipped": true passes while its store is open;
// any other needs a non-empty password (used as given) that opens its vault.
base::Result<void, std::string> verify_payment_password(Backend& backend,
                                                        const std::optional<std::string>& password);

}  // namespace app_lib
