// The error of key derivation and transaction building, shared by every builder of the payment
// layer: one variant per failure, a display text for people and a debug form that other layers
// embed in their messages. Plain values; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace messenger_onchain_pay {
namespace pay_error {

struct Derivation {
  std::string detail;
  bool operator==(const Derivation&) const = default;
};
struct InsufficientFunds {
  bool operator==(const InsufficientFunds&) const = default;
};
// The owner's receive address holds none of the given outputs.
struct OwnerAddressUnfunded {
  uint32_t index = 0;
  std::string address;
  uint64_t spendable_elsewhere_sat = 0;
  size_t other_outputs = 0;
  bool operator==(const OwnerAddressUnfunded&) const = default;
};
struct BadOpReturn {
  std::string detail;
  bool operator==(const BadOpReturn&) const = default;
};
struct BadRecipient {
  std::string detail;
  bool operator==(const BadRecipient&) const = default;
};
struct MainnetDisabled {
  bool operator==(const MainnetDisabled&) const = default;
};

}  // namespace pay_error

using PayError = std::variant<pay_error::Derivation, pay_error::InsufficientFunds,
                              pay_error::OwnerAddressUnfunded, pay_error::BadOpReturn,
                              pay_error::BadRecipient, pay_error::MainnetDisabled>;

std::string display(const PayError& error);
// `Derivation("…")`, `InsufficientFunds`, `OwnerAddressUnfunded { index: 0, address: "…",
// spendable_elsewhere_sat: 0, other_outputs: 0 }`.
std::string debug(const PayError& error);

}  // namespace messenger_onchain_pay
