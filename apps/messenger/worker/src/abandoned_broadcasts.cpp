/*
 * Marks as failed the outgoing group and MLS group messages that still stand as sending although
 * no accepted-send record is left to resume them. Rows of other chats, and rows whose route cannot
 * be read, keep their status.
 */
#include "messenger_app/worker/abandoned_broadcasts.h"

#include <string_view>

#include "messenger_store/accepted_sends.h"
#include "messenger_store/chat_ids.h"
#include "messenger_store/chats.h"

namespace messenger_app::runtime {

namespace store = messenger_store;

namespace {

bool broadcast_chat(std::string_view chat_id) {
  const store::ChatKind kind = store::chat_kind(chat_id);
  return kind == store::ChatKind::Group || kind == store::ChatKind::MlsGroup;
}

}  // namespace

void fail_abandoned_broadcasts(store::EncryptedDb& db) {
  auto sending = store::outgoing_rows_with_status(db, store::kStatusSending);
  if (!sending) return;
  for (const store::OutgoingRow& row : *sending) {
    auto route = store::chat_message_route(db, row.message_id);
    if (!route || !*route || !broadcast_chat((*route)->chat_id)) continue;
    // A journalled group text goes when the pending sends resume.
    auto journalled = store::accepted_sends_of(db, row.message_id);
    // Only a read that succeeded and found no record fails the row; after a read error it stays as
    // sending.
    if (journalled && journalled->empty())
      (void)store::update_chat_message_status(db, row.message_id, store::kStatusFailed);
  }
}

}  // namespace messenger_app::runtime
