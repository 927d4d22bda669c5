// The error of TavID handle names and their transactions: a name outside the rules, a reserved
// or project name, a missing price, a commit not yet confirmed or too young to reveal, and the
// payment layer's own errors. Plain values; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "messenger_onchain_pay/pay_error.h"

namespace messenger_onchain_pay::tavid_name {
namespace tavid_error {

struct LengthOutOfRange {
  size_t length = 0;
  bool operator==(const LengthOutOfRange&) const = default;
};
struct LengthOneReserved {
  bool operator==(const LengthOneReserved&) const = default;
};
struct InvalidCharacters {
  bool operator==(const InvalidCharacters&) const = default;
};
struct Reserved {
  std::string name;
  bool operator==(const Reserved&) const = default;
};
// A name that only the project's own key registers.
struct ProjectReserved {
  std::string name;
  bool operator==(const ProjectReserved&) const = default;
};
struct NoPrice {
  bool operator==(const NoPrice&) const = default;
};
struct CommitNotConfirmed {
  bool operator==(const CommitNotConfirmed&) const = default;
};
struct CommitImmature {
  int64_t age_blocks = 0;
  uint64_t blocks_needed = 0;
  bool operator==(const CommitImmature&) const = default;
};
struct Pay {
  PayError error;
  bool operator==(const Pay&) const = default;
};

}  // namespace tavid_error

using TavidError =
    std::variant<tavid_error::LengthOutOfRange, tavid_error::LengthOneReserved,
                 tavid_error::InvalidCharacters, tavid_error::Reserved,
                 tavid_error::ProjectReserved, tavid_error::NoPrice,
                 tavid_error::CommitNotConfirmed, tavid_error::CommitImmature, tavid_error::Pay>;

// "name length 0 out of range (2..32)", …, "payment layer: <the payment error's text>".
std::string display(const TavidError& error);

}  // namespace messenger_onchain_pay::tavid_name
