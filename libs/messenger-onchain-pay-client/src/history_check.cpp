/*
 * Sorts one page of gateway history into accepted and refused rows. A first pass collects the
 * block hash named for each height and marks the heights where rows disagree; a second applies the
 * checks in a fixed order, and the first that fails gives the reason. The passes cannot be merged,
 * because a later row can dispute an earlier one.
 */
#include "messenger_onchain_pay/client/history_check.h"

#include <unordered_map>
#include <unordered_set>

#include "base/utf8.h"

namespace messenger_onchain_pay::client {

std::string_view name(HistoryRefusal refusal) { return wire_json::enum_name(refusal); }

std::string norm_hex(std::string_view text) { return base::ascii_lower(base::trim(text)); }

bool is_hex64(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

HistoryPage check_history_rows(std::span<const std::string> account_scripts,
                               std::vector<RawHistoryItem> rows) {
  std::unordered_set<std::string> ours_set;
  for (const auto& script : account_scripts) ours_set.insert(norm_hex(script));

  // Every row with a well-formed hash takes part, even one refused later for another reason.
  std::unordered_map<int64_t, std::string> hash_at;
  // Two rows at height 100 with different hashes dispute that height, and neither of them can be
  // accepted.
  std::unordered_set<int64_t> disputed;
  for (const auto& row : rows) {
    if (row.height <= 0) continue;
    std::string hash = norm_hex(row.block_hash);
    if (!is_hex64(hash)) continue;
    // try_emplace keeps the first hash seen for a height.
    auto [found, inserted] = hash_at.try_emplace(row.height, std::move(hash));
    if (!inserted && found->second != norm_hex(row.block_hash)) disputed.insert(row.height);
  }

  HistoryPage page;
  for (auto& row : rows) {
    auto refuse = [&](HistoryRefusal reason) { page.refused.emplace_back(row.txid, reason); };
    if (!is_hex64(norm_hex(row.txid)) || row.height < 0 ||
        (row.height > 0 && !is_hex64(norm_hex(row.block_hash)))) {
      refuse(HistoryRefusal::Malformed);
      continue;
    }
    if (row.script_pub_keys.empty()) {
      refuse(HistoryRefusal::NoScriptsNamed);
      continue;
    }
    // Holds the normalized form of those scripts in the row that belong to the account; the row's
    // other scripts do not refuse it.
    std::vector<std::string> ours;
    for (const auto& script : row.script_pub_keys) {
      std::string normal = norm_hex(script);
      if (ours_set.contains(normal)) ours.push_back(std::move(normal));
    }
    if (ours.empty()) {
      refuse(HistoryRefusal::NotOurScript);
      continue;
    }
    if (disputed.contains(row.height)) {
      refuse(HistoryRefusal::ChainDisagrees);
      continue;
    }
    // The row is moved only here, after the last check that reads it. It stays unverified: rows
    // were compared with each other and with the account's scripts, not with the chain.
    page.accepted.push_back({.item = std::move(row), .ours = std::move(ours), .unverified = true});
  }
  return page;
}

}  // namespace messenger_onchain_pay::client
