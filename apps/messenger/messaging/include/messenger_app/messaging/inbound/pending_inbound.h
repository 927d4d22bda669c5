// The staged inbound record ("inbound_pending" rows, sealed under the history key), the test
// of which decrypted payloads make a visible chat row, and the test that profile backups apply
// to staged rows. Plain record and pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "json/codec.h"
#include "messenger_app/messaging/messaging_error.h"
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

// False for delivery receipts, self echoes from "self-devices", pair roots, contact cards and
// group key material (the "\0TGRP" stems); true for everything else.
bool visible(std::string_view contact_id, base::ByteView plain);

// The contact under which a backup carries the staged row `record_json` of `envelope_id`;
// nothing when the row is left out (no bound id); Store for a record that does not read,
// belongs to another envelope, is bound to another id or is not visible.
Result<std::optional<std::string>> backup_contact(std::string_view envelope_id,
                                                  base::ByteView record_json);

}  // namespace messenger_app::messaging::inbound
