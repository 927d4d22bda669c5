#include "messenger_app/messaging/pair_mailbox_marks.h"

namespace messenger_app::messaging {

std::string pair_mailbox_registered_key(std::string_view mailbox_id) {
  return std::string("pair_mailbox_registered:").append(mailbox_id);
}

std::string pair_mailbox_refusal_key(std::string_view mailbox_id) {
  return std::string("pair_mailbox_refused:").append(mailbox_id);
}

}  // namespace messenger_app::messaging
