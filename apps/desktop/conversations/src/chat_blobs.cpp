#include "chat_blobs.h"

#include "base/encoding.h"
#include "base/utf8.h"
#include "messenger_store/kv.h"

namespace app_lib {

std::string chat_key(std::string_view prefix, std::string_view chat_id) {
  return std::string(prefix) + std::string(chat_id);
}

std::string blob_text(messenger_store::EncryptedDb& db, const std::string& key) {
  auto value = messenger_store::get_blob(db, key);
  if (!value) return {};
  std::string_view text = base::as_text(*value);
  return base::valid_utf8(text) ? std::string(text) : std::string();
}

int64_t blob_number(messenger_store::EncryptedDb& db, const std::string& key) {
  return base::parse_signed_decimal(blob_text(db, key)).value_or(0);
}

ChatNames chat_names(messenger_store::EncryptedDb& db, std::string_view chat_id) {
  ChatNames names{.alias = blob_text(db, chat_key("calias:", chat_id))};
  names.display_name =
      names.alias.empty() ? blob_text(db, chat_key("cprof_name:", chat_id)) : names.alias;
  return names;
}

}  // namespace app_lib
