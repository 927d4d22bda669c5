/*
 * Finds the mined height of a commit by reading the payment history of the scripts behind the
 * collected coins and matching the transaction id among the accepted rows.
 */
#include "tavid_commit_height.h"

#include <algorithm>
#include <vector>

#include "app_lib/registration/history_refusals.h"
#include "app_lib/registration/tavid_lookup_commands.h"
#include "messenger_onchain_pay/client/history_check.h"

namespace app_lib {

namespace {

namespace pay_client = messenger_onchain_pay::client;

constexpr uint32_t kHistoryRows = 200;

}  // namespace

base::Result<uint64_t, std::string> tavid_commit_height(
    const messenger_app::face::CollectedUtxos& collected, std::string_view commit_txid) {
  std::vector<std::string> scripts;
  for (const auto& utxo : collected.utxos) scripts.push_back(tavid_to_hex(utxo.script));
  // std::unique removes only equal neighbours, so sorting first makes coins that share a script
  // ask for it once.
  std::sort(scripts.begin(), scripts.end());
  scripts.erase(std::unique(scripts.begin(), scripts.end()), scripts.end());
  auto page = collected.client.fetch_history_checked(scripts, kHistoryRows, 0);
  if (!page) return base::fail(pay_client::debug(page.error()));
  const std::string wanted = pay_client::norm_hex(commit_txid);
  for (const auto& row : page->accepted) {
    // A row at height 0 is passed over as not mined; norm_hex on both sides compares the ids in
    // one form.
    if (row.item.height > 0 && pay_client::norm_hex(row.item.txid) == wanted)
      return uint64_t(row.item.height);
  }
  std::string text =
      "commit ещё не подтверждён в цепи — дождитесь его майнинга (≥6 блоков до reveal)";
  // Adds how many rows the check refused and why, since the commit was looked for among accepted
  // rows only.
  if (!page->refused.empty()) {
    text += "; шлюз прислал строк, отвергнутых сверкой: " + std::to_string(page->refused.size()) +
            " — " + history_refusal_summary(page->refused);
  }
  return base::fail(std::move(text));
}

}  // namespace app_lib
