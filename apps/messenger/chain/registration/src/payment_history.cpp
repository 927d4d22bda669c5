/*
 * Reads one page of the payment account's history from a gateway and counts refused transactions
 * by reason. payment_history uses the same seed, watched addresses and client door as the balance
 * reads, so both look at the same scripts; the tally and its summary work on a list of refusals
 * handed in by the caller.
 */
#include "messenger_app/registration/payment_history.h"

#include <algorithm>
#include <map>

#include "messenger_app/registration/payment_account.h"
#include "messenger_app/registration/registration_text.h"

namespace messenger_app::registration {

namespace client = messenger_onchain_pay::client;

// No size asked means kMaxHistoryPage, 0 becomes 1, and a larger size is cut to the maximum.
uint32_t history_page_size(std::optional<uint32_t> asked) {
  return std::clamp<uint32_t>(asked.value_or(kMaxHistoryPage), 1, kMaxHistoryPage);
}

std::vector<HistoryRefusalTally> history_refusal_tally(
    std::span<const std::pair<std::string, client::HistoryRefusal>> refused) {
  // The ordered map sorts the reasons by name, so the row order does not show: refusals named b,
  // a, b give "a×1, b×2" in the summary.
  std::map<std::string, uint64_t> counts;
  for (const auto& [txid, refusal] : refused) ++counts[std::string(client::name(refusal))];
  std::vector<HistoryRefusalTally> tally;
  for (auto& [reason, count] : counts) tally.push_back({reason, count});
  return tally;
}

std::string history_refusal_summary(
    std::span<const std::pair<std::string, client::HistoryRefusal>> refused) {
  std::string summary;
  for (const auto& [reason, count] : history_refusal_tally(refused)) {
    if (!summary.empty()) summary += ", ";
    summary += reason + "×" + std::to_string(count);
  }
  return summary;
}

base::Result<client::HistoryPage, std::string> payment_history(
    messenger_store::EncryptedDb& db, std::string_view network_label, const GatewayConfig& gateway,
    const messenger_relay_client::TransportConfig& transport, uint32_t page_size, uint32_t offset,
    std::stop_token stop) {
  PaymentSeed seed = TRY(payment_seed(db));
  auto network = parse_pay_network(network_label);
  // pay_network matches through parse_pay_network, which has just refused this label, so error()
  // is sure to exist.
  if (!network) return base::fail(pay_network(network_label).error());
  std::vector<messenger_onchain_pay::Address> addresses =
      TRY(watched_addresses(seed.view(), *network));
  std::vector<std::string> scripts;
  for (const auto& address : addresses) scripts.push_back(hex(address.script));
  auto door = pay_client_door(gateway.url, transport);
  if (!door) return base::fail(client::debug(door.error()));
  client::PayClient payments = std::move(door).value().expect_network(std::string(network_label));
  // stop is copied here because server_info below still needs it.
  auto page = payments.fetch_history_checked(scripts, history_page_size(page_size), offset, stop);
  if (!page) return base::fail(client::debug(page.error()));
  // The rows stand without it: a gateway that does not tell its height leaves only the blocks.
  if (auto info = payments.server_info(std::move(stop))) page->tip_height = info->tip_height();
  return std::move(page).value();
}

}  // namespace messenger_app::registration
