// The record that a text send journals before its job is posted, so that the send survives a
// worker that is gone or a restart: six texts in this order, written as JSON and sealed with the
// history key in the accepted-send journal. Plain value; any thread.
#pragma once

#include <string>
#include <string_view>

namespace messenger_app::runtime {

struct AcceptedSend {
  static constexpr std::string_view kJsonName = "AcceptedSend";
  std::string contact_id;
  std::string contact_mailbox;
  std::string sender_id;
  std::string chat_id;
  std::string message_id;
  std::string text;

  template <class V>
  void fields(V& v) {
    v("contact_id", contact_id);
    v("contact_mailbox", contact_mailbox);
    v("sender_id", sender_id);
    v("chat_id", chat_id);
    v("message_id", message_id);
    v("text", text);
  }
  bool operator==(const AcceptedSend&) const = default;
};

}  // namespace messenger_app::runtime
