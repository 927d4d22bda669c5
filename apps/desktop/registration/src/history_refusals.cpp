/*
 * Joins the tallied refusal reasons into one line: "a" counted twice and "b" once give "a×2, b×1",
 * and an empty tally gives an empty string.
 */
#include "app_lib/registration/history_refusals.h"

namespace app_lib {

std::string history_refusal_summary(
    std::span<const std::pair<std::string, messenger_onchain_pay::client::HistoryRefusal>>
        refused) {
  std::string summary;
  for (const auto& [reason, count] : messenger_app::face::history_refusal_tally(refused)) {
    if (!summary.empty()) summary += ", ";
    summary += reason + "×" + std::to_string(count);
  }
  return summary;
}

}  // namespace app_lib
