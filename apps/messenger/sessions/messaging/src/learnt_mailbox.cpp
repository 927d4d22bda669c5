/*
 * Records a mailbox learnt for a contact under two keys: the main entry is filled only while it is
 * missing or empty, and the card entry is overwritten on each call.
 */
#include "messenger_app/messaging/learnt_mailbox.h"

#include <string>

#include "messenger_app/messaging/inbound/pending_inbound.h"
#include "messenger_app/messaging/inner_payload.h"
#include "messenger_store/contact_keys.h"
#include "messenger_store/kv.h"

namespace messenger_app::messaging {

namespace {


}  // namespace

Result<void> learn_contact_mailbox(messenger_store::EncryptedDb& db, std::string_view contact_id,
                                   std::string_view mailbox) {
  const std::string key = messenger_store::contact_mailbox_key(contact_id);
  const std::optional<base::Bytes> known = TRY(messenger_store::read_blob(db, key));
  // A known mailbox stays even when the new one differs.
  if (!known || known->empty()) TRY(messenger_store::put_blob(db, key, base::as_bytes(mailbox)));
  // The entry for the user's own devices gets no card mailbox.
  if (contact_id != inbound::kSelfDevices)
    TRY(messenger_store::put_blob(
        db, std::string(messenger_store::kCardMailboxPrefix).append(contact_id),
        base::as_bytes(mailbox)));
  return base::ok();
}

}  // namespace messenger_app::messaging
