// The interface's commands for the identity's registration on the chain: how far each layer
// has come, the live price of the private tiers, registering (or, for a developer, simulating
// it), asking again for a broadcast transaction's block, looking a registration up, the
// registration history and the retried deactivation of a rotated-out identity; and the
// resumption of pending confirmations that the session calls after unlocking and switching.
// The posting commands check and read under the AppState lock, post one job on the identity's
// worker and answer at once; the live price takes a network lease and asks the gateways without
// the lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app_lib/registration/reg_price_live.h"
#include "base/result.h"

namespace app_lib {

class AppState;
struct Backend;

inline constexpr std::string_view kLayerMismatch =
    "слой публикации не совпадает с запечатанным типом личности";
inline constexpr std::string_view kNoRegistrationGateway =
    "не настроен шлюз регистрации (вкладка Настройки)";
inline constexpr std::string_view kBadConfirmTxid =
    "txid подтверждения — 64 шестнадцатеричных знака";
inline constexpr std::string_view kSimulateRegEnv = "TAVRIN_DEV_SIMULATE_REG";

// The label of each layer's state and whether either is registered.
struct RegStatus {
  static constexpr std::string_view kJsonName = "RegStatus";
  std::string open;
  std::string private_;
  bool registered = false;

  template <class V>
  void fields(V& v) {
    v("open", open);
    v("private", private_);
    v("registered", registered);
  }
  bool operator==(const RegStatus&) const = default;
};

// "locked" while the profile is locked; a layer that cannot be read shows "—".
base::Result<RegStatus, std::string> registration_status(AppState& state);

// The chain's prices of tiers 1 and 2 within their ceilings, else the built-in fallback; only
// a closed network gate refuses.
base::Result<RegPriceLive, std::string> registration_price_live(AppState& state);

// The `register` command: the layer (named like an account kind) must be the identity's sealed
// compartment; then the payment password, and the registration job posted with the primary
// gateway and the relay route. With TAVRIN_DEV_SIMULATE_REG set (not "0"), stores the layer as
// registered instead, asking neither password nor gateway.
base::Result<void, std::string> register_layer(AppState& state, std::string_view layer,
                                               std::string_view network,
                                               const std::optional<std::string>& password);

// Posts the renewed confirmation of a 64-hex-digit transaction (blanks around it allowed).
base::Result<void, std::string> registration_confirm_again(AppState& state, std::string_view txid);

// Posts the deactivation retry; the password is checked first.
base::Result<void, std::string> retry_deactivation(AppState& state,
                                                   const std::optional<std::string>& password);

// Posts a lookup by commitment (`by_commitment`) or by payment address.
base::Result<void, std::string> resolve_registration(AppState& state, bool by_commitment,
                                                     std::string_view key);

// Posts the registration history of the payment account.
base::Result<void, std::string> request_registration_history(AppState& state);

// Under the caller's lock: with a running worker, posts the resumption of its pending sends and
// then of its pending confirmations, on the current relay route.
void resume_registration_confirms(Backend& backend);

}  // namespace app_lib
