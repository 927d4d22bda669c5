#include "messenger_relay_protocol/onion.h"

namespace messenger_relay_protocol {

namespace {

// Only the cursor of a poll payload, read on its own so that a bad cursor spoils nothing else.
struct PollCursor {
  static constexpr std::string_view kJsonName = "PollCursor";
  std::optional<std::string> poll_cursor;

  template <class V>
  void fields(V& v) {
    v("poll_cursor", poll_cursor);
  }
};

}  // namespace

base::Result<TerminalPayload, wire_json::JsonError> read_terminal_payload(base::ByteView payload) {
  auto tagged = wire_json::from_json<OnionTerminalRequest>(payload);
  if (tagged && !std::holds_alternative<OnionTerminalRequest::Poll>(tagged->value)) {
    return TerminalPayload{std::move(tagged).value(), std::nullopt};
  }
  auto poll = TRY(wire_json::from_json<OnionPollRequest>(payload));
  TerminalPayload out{{std::move(poll)}, std::nullopt};
  if (auto cursor = wire_json::from_json<PollCursor>(payload))
    out.poll_cursor = std::move(cursor->poll_cursor);
  return out;
}

}  // namespace messenger_relay_protocol
