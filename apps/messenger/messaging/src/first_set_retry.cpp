/*
 * Drops a contact's retry record by deleting its row, while the three pair root entries are
 * overwritten with empty values instead. Results are discarded, so a failed write does not stop
 * the later ones.
 */
#include "messenger_app/messaging/first_set_retry.h"

#include "messenger_store/kv.h"

namespace messenger_app::messaging {

std::string first_set_retry_key(std::string_view contact_id) {
  return std::string("first_set_retry_v1:").append(contact_id);
}

void first_set_retry_clear(messenger_store::EncryptedDb& db, std::string_view contact_id) {
  (void)messenger_store::delete_blob(db, first_set_retry_key(contact_id));
}

void forget_pair_root(messenger_store::EncryptedDb& db, std::string_view contact_id) {
  for (std::string_view prefix : {"pair_root:", "pair_root_loser:", "pair_root_loser_until:"}) {
    (void)messenger_store::put_blob(db, std::string(prefix).append(contact_id), {});
  }
  first_set_retry_clear(db, contact_id);
}

}  // namespace messenger_app::messaging
