// The staged inbound record ("inbound_pending" rows, sealed under the history key) and the
// pseudo-contact of the account's other devices. Plain record; any thread. Staging itself is
// messenger_app/inbound/staging.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "json/codec.h"
#include "messenger_relay_protocol/envelope.h"

namespace messenger_app::messaging::inbound {

struct PendingInbound {
  static constexpr std::string_view kJsonName = "PendingInbound";
  messenger_relay_protocol::Envelope env;
  std::optional<std::string> bound_id;
  std::string contact;
  std::string chat;
  std::string account_slot;  // "primary" or "request"
  std::string device;
  std::string session_id;
  base::Bytes plain;

  template <class V>
  void fields(V& v) {
    v("env", env);
    v("bound_id", bound_id);
    v("contact", contact);
    v("chat", chat);
    v("account_slot", account_slot);
    v("device", device);
    v("session_id", session_id);
    v("plain", plain);
  }
};

inline constexpr std::string_view kSelfDevices = "self-devices";

}  // namespace messenger_app::messaging::inbound
