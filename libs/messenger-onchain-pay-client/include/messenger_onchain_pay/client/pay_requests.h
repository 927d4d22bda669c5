// The request bodies of the payment gateway's POST routes, as the client writes them and a
// gateway reads them. Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace messenger_onchain_pay::client {

// Request bodies list their members in the byte order of their names.
struct UtxosRequest {
  static constexpr std::string_view kJsonName = "UtxosRequest";
  int64_t min_confirmations = 0;
  std::vector<std::string> scripts;
  template <class V>
  void fields(V& v) {
    v("minConfirmations", min_confirmations);
    v("scriptPubKeys", scripts);
  }
};

struct HistoryRequest {
  static constexpr std::string_view kJsonName = "HistoryRequest";
  uint32_t limit = 0;
  uint32_t offset = 0;
  std::vector<std::string> scripts;
  template <class V>
  void fields(V& v) {
    v("limit", limit);
    v("offset", offset);
    v("scriptPubKeys", scripts);
  }
};

struct BroadcastRequest {
  static constexpr std::string_view kJsonName = "BroadcastRequest";
  std::string raw_tx;
  template <class V>
  void fields(V& v) {
    v("raw_tx", raw_tx);
  }
};

}  // namespace messenger_onchain_pay::client
