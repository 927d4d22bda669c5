#include "messenger_app/one_to_one/unshown_sends.h"

#include "base/utf8.h"
#include "messenger_app/messaging/attachment_descriptor.h"
#include "messenger_store/chats.h"

namespace messenger_app::messaging {

namespace store = messenger_store;

Result<std::vector<std::pair<std::string, std::string>>> unshown_sends(
    store::EncryptedDb& db, const HistoryKey& history_key, std::string_view chat_id,
    std::string_view except) {
  std::vector<std::pair<std::string, std::string>> unshown;
  for (const store::ChatMessageRow& row : TRY(store::list_chat_messages(db, chat_id))) {
    if (row.direction != "out" || row.message_id == except ||
        (row.status != store::kStatusAcceptedByRelay && row.status != store::kStatusDegraded))
      continue;
    auto body = decrypt_history(history_key, row.encrypted_body_blob);
    if (!body || parse_attachment(body->view())) continue;
    std::string text(base::as_text(body->view()));
    if (!base::valid_utf8(text)) continue;
    unshown.emplace_back(row.message_id, std::move(text));
  }
  return unshown;
}

}  // namespace messenger_app::messaging
