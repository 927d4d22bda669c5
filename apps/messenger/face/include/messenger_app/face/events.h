// The events a running worker reports to the desktop, as the page's event poll shows them: one
// Event of a kind ("send", "sync", "call", "relay", "publish", "reg", "balance", "reg_history",
// "pay_history", "relays", "relay_stake" or "rows"), each kind filling the fields it needs. The
// core words them; for "rows", the rows of a chat that a poll round wrote, beside the round's
// "sync", the event names the rows and the desktop's poll adds them as the history shows them.
// Plain values; made on the polling thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace messenger_app::face {

// Where an on-chain registration's confirmation waits.
struct RegWait {
  static constexpr std::string_view kJsonName = "RegWait";
  std::string txid;
  uint32_t attempt = 0;
  uint32_t max_attempts = 0;
  uint64_t retry_in_secs = 0;
  template <class V>
  void fields(V& v) {
    v("txid", txid);
    v("attempt", attempt);
    v("max_attempts", max_attempts);
    v("retry_in_secs", retry_in_secs);
  }
  bool operator==(const RegWait&) const = default;
};

struct Event {
  static constexpr std::string_view kJsonName = "WorkerEvent";
  std::string kind;
  // The chat, or a scope word ("all", "groups", "confirm"), a publication's tag or a stake's
  // action.
  std::string chat_id;
  // For "rows", the event poll's JSON list of the arrived messages as the history shows them.
  std::string detail;
  uint32_t count = 0;
  bool ok = false;
  std::string code;
  std::optional<uint64_t> size;   // send failures only
  std::optional<uint64_t> limit;  // send failures only
  std::optional<RegWait> wait;    // registration confirmations only
  // For "rows", the rows' ids in the order the round wrote them; the page is shown the rows.
  std::vector<std::string> message_ids;
  template <class V>
  void fields(V& v) {
    v("kind", kind);
    v("chat_id", chat_id);
    v("detail", detail);
    v("count", count);
    v("ok", ok);
    v("code", code);
    v("size", size);
    v("limit", limit);
    v("wait", wait);
  }
  bool operator==(const Event&) const = default;
};

}  // namespace messenger_app::face
