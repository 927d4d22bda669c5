// WorkerEvent: one messaging-worker event as the event poll hands it to the interface, with
// the mapping from the worker's Event (for arrived rows, all but the rows themselves, which the
// poll reads from the store). Plain values and a pure function; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "messenger_app/face/events.h"

namespace app_lib {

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

struct WorkerEvent {
  static constexpr std::string_view kJsonName = "WorkerEvent";
  std::string kind;  // "send", "sync", "call", "relay", "publish", "reg", "balance", …, "rows"
  std::string chat_id;
  // For "rows", the event poll's JSON list of the arrived messages as the history shows them.
  std::string detail;
  uint32_t count = 0;
  bool ok = false;
  std::string code;
  std::optional<uint64_t> size;   // send failures only
  std::optional<uint64_t> limit;  // send failures only
  std::optional<RegWait> wait;    // registration confirmations only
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
  bool operator==(const WorkerEvent&) const = default;
};

// The key publication's short code of a publication failure text ("owner-refused",
// "superseded" or empty).
using PublishFailureCode = std::function<std::string(std::string_view detail)>;

WorkerEvent worker_event(const messenger_app::face::Event& event,
                         const PublishFailureCode& publish_failure_code);

}  // namespace app_lib
