#include "chat_blobs.h"

#include "base/encoding.h"
#include "messenger_app/face/profile_store.h"
#include "messenger_store/kv.h"

namespace app_lib {

std::string chat_key(std::string_view prefix, std::string_view chat_id) {
  return std::string(prefix) + std::string(chat_id);
}

int64_t blob_number(messenger_app::face::Profile& db, const std::string& key) {
  return base::parse_signed_decimal(messenger_store::get_text(store_of(db), key)).value_or(0);
}

}  // namespace app_lib
