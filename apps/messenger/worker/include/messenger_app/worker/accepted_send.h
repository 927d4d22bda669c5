// The record that a text, file or group message send journals before its job is posted, so
// that the send survives a worker that is gone or a restart: six texts in this order, then when
// the person asked for it and how its attempts went, for a file its name, for a group message
// its group, for an MLS group message its group and, once sealed, the MLS payload itself,
// written as JSON and sealed with the history key in the accepted-send journal.
// Records journalled before the schedule existed read with it at zero; those from before files
// or groups were journalled, as texts to a contact.
// Plain value; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"

namespace messenger_app::runtime {

struct AcceptedSend {
  static constexpr std::string_view kJsonName = "AcceptedSend";
  std::string contact_id;
  std::string contact_mailbox;
  std::string sender_id;
  std::string chat_id;
  std::string message_id;
  std::string text;
  uint64_t accepted_at = 0;  // Unix seconds of the send or of the Retry that journalled it
  uint32_t attempts = 0;     // attempts that no relay took since then
  uint64_t wait_until = 0;   // the last second it is tried again; 0 until an attempt failed
  // A file's name, its content kept sealed beside the journal (kept_file.h); empty for a text.
  std::string file;
  // A group message's group (its contact id is then its chat id); empty for a contact.
  std::string group_id;
  // A group message whose first attempt has begun, so its sender chain has stepped for it:
  // later attempts send the copies it kept, never a new message.
  bool begun = false;
  // An MLS group message's group (its contact id is then its chat id); empty otherwise. Sealed
  // once, in the transaction that keeps the payload (base64), the members still to take it and
  // the epoch it opens in: every attempt sends that same payload, never a new one.
  std::string mls_group;
  std::string mls_payload;
  std::vector<std::string> mls_recipients;
  uint64_t mls_epoch = 0;

  template <class V>
  void fields(V& v) {
    v("contact_id", contact_id);
    v("contact_mailbox", contact_mailbox);
    v("sender_id", sender_id);
    v("chat_id", chat_id);
    v("message_id", message_id);
    v("text", text);
    v("accepted_at", accepted_at, wire_json::defaulted);
    v("attempts", attempts, wire_json::defaulted);
    v("wait_until", wait_until, wire_json::defaulted);
    v("file", file, wire_json::defaulted);
    v("group_id", group_id, wire_json::defaulted);
    v("begun", begun, wire_json::defaulted);
    v("mls_group", mls_group, wire_json::defaulted);
    v("mls_payload", mls_payload, wire_json::defaulted);
    v("mls_recipients", mls_recipients, wire_json::defaulted);
    v("mls_epoch", mls_epoch, wire_json::defaulted);
  }
  bool operator==(const AcceptedSend&) const = default;
};

}  // namespace messenger_app::runtime
