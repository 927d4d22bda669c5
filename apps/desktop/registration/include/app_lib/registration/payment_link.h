// Reading a payment link out of pasted text for the payment form: what it asks to be paid, the
// amount also as a decimal coin text and the memo as text and hex. Runs on the interface thread;
// it holds the AppState lock only to read the profile's network, and answers while locked too.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "messenger_app/face/wallet.h"

namespace app_lib {

class AppState;

// The first payment link in `text`, parsed for the profile's network: kNoPaymentLink when there
// is none, the link's refusal text when it does not parse (page_refusal.h).
base::Result<messenger_app::face::PaymentLinkRead, std::string> parse_payment_link(
    AppState& state, std::string_view text);

}  // namespace app_lib
