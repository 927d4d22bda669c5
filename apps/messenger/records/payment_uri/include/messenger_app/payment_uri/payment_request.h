// A payment link ("tavrin:" followed by an address and an optional query, in the manner of
// BIP-21): found inside pasted text, parsed and its address checked for the profile's network,
// so the payment form can show what the link asks for before anything is paid. Pure functions;
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_app/payment_uri/payment_uri_error.h"
#include "messenger_onchain_pay/pay_network.h"

namespace messenger_app::payment_uri {

// The first "tavrin:" of the text up to the next white space, without the closing punctuation
// a sentence puts after a link; nothing when there is none or it is the scheme alone.
std::optional<std::string_view> find_payment_uri(std::string_view text);

struct PaymentRequest {
  std::string address;             // percent-decoded, checked for the network
  std::optional<uint64_t> amount;  // atoms
  std::optional<std::string> label;
  std::optional<std::string> message;
  std::optional<base::Bytes> memo;

  // The link as written (no trimming); the first refusal ends the parse. Parameters other than
  // amount, label, message and memo are ignored unless required ("req-"); a later value of one
  // of those four under its other key replaces the earlier one.
  static base::Result<PaymentRequest, PaymentUriError> parse(
      std::string_view link, messenger_onchain_pay::PayNetwork network);

  bool operator==(const PaymentRequest&) const = default;
};

}  // namespace messenger_app::payment_uri
