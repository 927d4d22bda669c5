// The check that sorts the rows of a history answer into rows the account may show and rows
// refused with a reason: shape, ownership of at least one script, and agreement of the answer
// with itself on the block at each height. Accepted rows have passed shape checks only, not a
// proof of inclusion, and say so. Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "messenger_onchain_pay/client/pay_answers.h"

namespace messenger_onchain_pay::client {

enum class HistoryRefusal : uint8_t {
  NoScriptsNamed = 0,
  NotOurScript = 1,
  Malformed = 2,
  ChainDisagrees = 3,
};
constexpr std::array<std::string_view, 4> wire_names(HistoryRefusal) {
  return {"NoScriptsNamed", "NotOurScript", "Malformed", "ChainDisagrees"};
}
std::string_view name(HistoryRefusal refusal);

struct CheckedHistoryItem {
  RawHistoryItem item;               // as received
  std::vector<std::string> ours;     // the account's scripts among the row's, normalised
  bool unverified = true;            // shape-checked, not proven
  bool operator==(const CheckedHistoryItem&) const = default;
};

struct HistoryPage {
  std::vector<CheckedHistoryItem> accepted;                      // in answer order
  std::vector<std::pair<std::string, HistoryRefusal>> refused;  // txid as received
  // The gateway's chain height as the page was read, which a row's confirmations count up to;
  // absent when the check alone made the page or the gateway did not say.
  std::optional<uint64_t> tip_height;
};

// White space trimmed (Unicode) and ASCII letters lowered; nothing else changes.
std::string norm_hex(std::string_view text);
// Exactly 64 bytes, each a digit or a letter a to f of either case.
bool is_hex64(std::string_view text);

// Two passes, linear in the rows: heights whose block hash the answer contradicts, then each
// row's first failing rule. Never fails.
HistoryPage check_history_rows(std::span<const std::string> account_scripts,
                               std::vector<RawHistoryItem> rows);

}  // namespace messenger_onchain_pay::client
