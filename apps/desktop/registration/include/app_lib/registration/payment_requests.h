// The wallet's background reads: the payment account's balance and history, asked of the
// messaging worker, which reads them from the primary payment gateway and reports them later as
// events. Runs on the interface thread under the AppState lock and only posts a job.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace app_lib {

class AppState;

// The network these jobs read for when the profile's meta file names none.
inline constexpr std::string_view kPaymentJobDefaultNetwork = "regtest";

// "locked" without a worker or an open store; "не настроен шлюз (вкладка Настройки)" without a
// primary gateway. A job the worker no longer takes is dropped and still answers success.
base::Result<void, std::string> request_payment_balance(AppState& state);
base::Result<void, std::string> request_payment_history(AppState& state);

}  // namespace app_lib
