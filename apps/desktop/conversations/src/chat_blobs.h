// The key of a per-chat blob of the profile store as the chat list reads them ("{prefix}{chat
// id}": "read:", "cprof_img:"). Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace app_lib {

std::string chat_key(std::string_view prefix, std::string_view chat_id);

}  // namespace app_lib
