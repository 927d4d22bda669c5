#include "chat_blobs.h"

#include "app_lib/contacts/contact_list.h"
#include "base/encoding.h"
#include "messenger_store/kv.h"

namespace app_lib {

std::string chat_key(std::string_view prefix, std::string_view chat_id) {
  return std::string(prefix) + std::string(chat_id);
}

int64_t blob_number(messenger_store::EncryptedDb& db, const std::string& key) {
  return base::parse_signed_decimal(messenger_store::get_text(db, key)).value_or(0);
}

ChatNames chat_names(messenger_store::EncryptedDb& db, std::string_view chat_id) {
  ChatNames names{.alias = messenger_store::get_text(db, chat_key("calias:", chat_id))};
  names.display_name = names.alias.empty()
                           ? messenger_store::get_text(db, chat_key("cprof_name:", chat_id))
                           : names.alias;
  names.key_label = contact_key_label(db, chat_id);
  return names;
}

}  // namespace app_lib
