// Calls as the core sees them: the page makes the media connection itself, and the core says
// whether calls are allowed and carries the page's call-signalling payloads to the peer of a
// chat through the messaging worker. Both commands hold the AppState lock for their whole run;
// call_send posts one job and never waits on the network.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "json/codec.h"

namespace app_lib {

class AppState;

// Whether calls are allowed; `reason` is empty when they are.
struct CallPolicy {
  static constexpr std::string_view kJsonName = "CallPolicy";
  bool enabled = true;
  std::string reason;

  template <class V>
  void fields(V& v) {
    v("enabled", enabled);
    v("reason", reason);
  }
  bool operator==(const CallPolicy&) const = default;
};

// The backend's call-blocking reason, locked or not; never fails.
CallPolicy call_policy(AppState& state);

// Hands `payload`, unread, to the worker for the peer of `chat_id`, in this order of refusals:
// the call-blocking reason; with an open store, the approval gate of a contact still waiting to
// be accepted; "locked" without a running worker; kNoRecipientMailbox for a chat without a
// peer mailbox; the send relay target's refusal; a personal-relay invite that must be renewed.
base::Result<void, std::string> call_send(AppState& state, std::string_view chat_id,
                                          std::string_view payload);

}  // namespace app_lib
