// The chat list as the core reads it for the texts' family (texts.cpp): every visible thread's
// row, read with one statement of each kind for all threads at once. On the thread of the
// desktop's command.
#pragma once

#include <string_view>
#include <vector>

#include "messenger_app/face/texts.h"
#include "messenger_app/messaging/messaging_error.h"

namespace messenger_app::face {

// Texts::list_chats, failing as the threads' listing fails.
messaging::Result<std::vector<ChatListEntry>> list_chat_entries(Profile& profile,
                                                                const HistoryKey* history_key);

}  // namespace messenger_app::face
