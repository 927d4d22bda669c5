/*
 * Builds each key from a prefix of its own and the mailbox id, so one mailbox's registration and
 * refusal marks are stored apart.
 */
#include "messenger_app/messaging/pair_mailbox_marks.h"

#include "messenger_store/contact_keys.h"

namespace messenger_app::messaging {

std::string pair_mailbox_registered_key(std::string_view mailbox_id) {
  return messenger_store::contact_key(messenger_store::kPairMailboxRegisteredPrefix, mailbox_id);
}

std::string pair_mailbox_refusal_key(std::string_view mailbox_id) {
  return messenger_store::contact_key(messenger_store::kPairMailboxRefusedPrefix, mailbox_id);
}

}  // namespace messenger_app::messaging
