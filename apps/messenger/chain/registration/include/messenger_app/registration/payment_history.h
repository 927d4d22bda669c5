// The payment account's history as the wallet shows it: one page for the first 20 receive and
// 20 change addresses, every row sorted by the history check, and the tally of refused rows by
// reason. Blocking on the caller's thread (the worker's payment-history job); the database
// handle is the caller's and the gateway read takes the job's stop token.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "json/codec.h"
#include "messenger_app/registration/gateway_config.h"
#include "messenger_onchain_pay/client/history_check.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::registration {

inline constexpr uint32_t kMaxHistoryPage = 200;

struct HistoryRefusalTally {
  static constexpr std::string_view kJsonName = "HistoryRefusalTally";
  std::string reason;  // a HistoryRefusal name
  uint64_t count = 0;

  template <class V>
  void fields(V& v) {
    v("reason", reason);
    v("count", count);
  }
  bool operator==(const HistoryRefusalTally&) const = default;
};

// The rows a page asked for with `asked` holds: within 1 to kMaxHistoryPage, and kMaxHistoryPage
// when it asks for none.
uint32_t history_page_size(std::optional<uint32_t> asked);

// One entry per reason that occurs, in byte order of the names.
std::vector<HistoryRefusalTally> history_refusal_tally(
    std::span<const std::pair<std::string, messenger_onchain_pay::client::HistoryRefusal>> refused);
// The same as one line, as a TavID reveal tells the rows refused beside an unmined commit:
// "ChainDisagrees×1, Malformed×2"; the empty text without refused rows.
std::string history_refusal_summary(
    std::span<const std::pair<std::string, messenger_onchain_pay::client::HistoryRefusal>> refused);

// One checked page from the primary gateway, the page size held within 1 to 200, with the
// gateway's chain height when it answers for it.
base::Result<messenger_onchain_pay::client::HistoryPage, std::string> payment_history(
    messenger_store::EncryptedDb& db, std::string_view network_label, const GatewayConfig& gateway,
    const messenger_relay_client::TransportConfig& transport, uint32_t page_size, uint32_t offset,
    std::stop_token stop = {});

}  // namespace messenger_app::registration
