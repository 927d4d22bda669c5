// The proof that a TavID commit is mined, which the reveal needs before it pays: the commit's
// height in the payment history of the account's coins. Internal to the registration commands;
// blocks on the gateway, called on the command's thread without the AppState lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "messenger_app/face/wallet.h"

namespace app_lib {

// The mined height of the commit `commit_txid` in the history of the scripts of `collected`'s
// coins, or the text that says it is not mined yet.
base::Result<uint64_t, std::string> tavid_commit_height(
    const messenger_app::face::CollectedUtxos& collected, std::string_view commit_txid);

}  // namespace app_lib
