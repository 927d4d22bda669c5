// Reading a payment link out of pasted text for the payment form: what it asks to be paid, the
// amount also as a decimal coin text and the memo as text and hex. Runs on the interface thread;
// it holds the AppState lock only to read the profile's network, and answers while locked too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/codec.h"

namespace app_lib {

class AppState;

struct PaymentLink {
  static constexpr std::string_view kJsonName = "PaymentLink";
  std::string address;
  std::optional<uint64_t> amount_atoms;
  std::optional<std::string> amount_tav;  // the amount as a decimal coin text
  std::optional<std::string> memo_text;   // the memo when it is UTF-8
  std::optional<std::string> memo_hex;    // lower case
  std::optional<std::string> label;
  std::optional<std::string> message;

  template <class V>
  void fields(V& v) {
    v("address", address);
    v("amount_atoms", amount_atoms);
    v("amount_tav", amount_tav);
    v("memo_text", memo_text);
    v("memo_hex", memo_hex);
    v("label", label);
    v("message", message);
  }
  bool operator==(const PaymentLink&) const = default;
};

// The first payment link in `text`, parsed for the profile's network: kNoPaymentLink when there
// is none, the link's refusal text when it does not parse (page_refusal.h).
base::Result<PaymentLink, std::string> parse_payment_link(AppState& state, std::string_view text);

}  // namespace app_lib
