/*
 * Joins prefix and id unchanged; any separator belongs to the prefix.
 */
#include "chat_blobs.h"

namespace app_lib {

std::string chat_key(std::string_view prefix, std::string_view chat_id) {
  return std::string(prefix) + std::string(chat_id);
}

}  // namespace app_lib
