// The wallet's payments without a clear answer, rechecked before each new payment and on each
// wallet read: each open payment's gateway is asked what it knows of the account, what that
// settles is written to the profile's journal, and the coins of the payments still open are
// held back from the next one. Blocking on the caller's thread; holds the AppState lock only
// for the journal's reads and writes, never across a gateway request.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "base/result.h"
#include "messenger_app/registration/payment_account.h"
#include "messenger_relay_client/transport_config.h"

namespace app_lib {

class AppState;

// The coins ("txid:vout", lower case) that payments still open after the recheck spend. A
// gateway that cannot be read leaves its payments open; a journal that cannot be read, or a
// profile locked or switched from `profile_dir`, is an error: nothing then says which coins are
// free.
base::Result<std::set<std::string>, std::string> recheck_open_payments(
    AppState& state, const std::filesystem::path& profile_dir,
    const messenger_app::registration::PaymentSeed& seed, std::string_view network,
    const messenger_relay_client::TransportConfig& transport);

}  // namespace app_lib
