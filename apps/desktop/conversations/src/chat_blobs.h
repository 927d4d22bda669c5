// The per-chat blobs of the profile store as the conversation commands read them ("{prefix}{chat
// id}": "read:", "ttl:", "cprof_img:", ...): as text or as a number, with the rule
// that a blob that is missing or cannot be read counts as empty. Calls run on the store
// handle's thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "messenger_app/face/profile.h"

namespace app_lib {

std::string chat_key(std::string_view prefix, std::string_view chat_id);

// A blob as a signed decimal number; 0 when missing, unreadable or malformed.
int64_t blob_number(messenger_app::face::Profile& db, const std::string& key);

}  // namespace app_lib
