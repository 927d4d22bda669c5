// How refused payment-history rows are told to the user: per refusal kind, as the one-line
// summary that the handle reveal appends to its refusal. Pure functions; any thread.
#pragma once

#include <span>
#include <string>
#include <utility>

#include "messenger_app/face/wallet.h"
#include "messenger_onchain_pay/client/history_check.h"

namespace app_lib {

// "ChainDisagrees×1, Malformed×2": each kind that occurs with its count, kinds in byte order of
// their names; the empty text without refused rows.
std::string history_refusal_summary(
    std::span<const std::pair<std::string, messenger_onchain_pay::client::HistoryRefusal>> refused);

}  // namespace app_lib
