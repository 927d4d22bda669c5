// Why a payment link was refused: one kind per refusal, with what it names, and the Russian
// text the payment form shows for it unchanged. Plain values; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace messenger_app::payment_uri {

inline constexpr std::string_view kScheme = "tavrin";
inline constexpr size_t kMaxMemoBytes = 512;

struct PaymentUriError {
  enum class Kind : uint8_t {
    NotPaymentLink,
    NoAddress,
    BadAddress,  // detail: the reason
    BadAmount,   // detail: the amount as written
    AmountAboveSupply,
    AmountBelowAtom,
    BadMemo,                 // detail: the reason
    MemoTooLong,             // length: the decoded length
    DuplicateParameter,      // detail: the key
    UnsupportedRequirement,  // detail: the parameter's name without "req-"
    SeveralRecipients,       // detail: the key
    BadPercentEncoding,      // detail: the text that does not decode
  };

  Kind kind;
  std::string detail;
  size_t length = 0;

  bool operator==(const PaymentUriError&) const = default;
};

std::string display(const PaymentUriError& error);

}  // namespace messenger_app::payment_uri
