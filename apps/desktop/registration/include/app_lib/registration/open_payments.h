// The payments of the account without a clear answer, rechecked by the core's wallet before each
// new payment and on each wallet read, and the profile a payment started on as the wallet
// borrows it. Blocking on the caller's thread; the AppState lock is held only for each of the
// journals' reads and writes, never across a gateway request.
#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "base/result.h"
#include "messenger_app/face/transport.h"
#include "messenger_app/face/wallet.h"

namespace app_lib {

class AppState;

// The profile that was open at `profile_dir` when a payment started: each step takes the
// AppState lock for its own duration and runs only while that same profile is open.
class OpenPaymentProfile final : public messenger_app::face::PaymentProfile {
 public:
  OpenPaymentProfile(AppState& state, std::filesystem::path profile_dir)
      : state_(state), profile_dir_(std::move(profile_dir)) {}
  bool with_profile(const std::function<void(messenger_app::face::Profile&)>& step) override;

 private:
  AppState& state_;
  std::filesystem::path profile_dir_;
};

// The coins ("txid:vout", lower case) that payments still open after the recheck spend, in the
// page's words when the recheck fails ("locked" for a profile locked or switched from
// `profile_dir`). A TavID commit or reveal is only ever released here: one the history shows is
// settled by its own broadcast's answer, when that step is asked for again.
base::Result<std::set<std::string>, std::string> recheck_open_payments(
    AppState& state, const std::filesystem::path& profile_dir,
    const messenger_app::face::PaymentSeed& seed, std::string_view network,
    const messenger_app::face::TransportConfig& transport);

}  // namespace app_lib
