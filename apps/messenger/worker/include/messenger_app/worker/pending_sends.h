// Reading back the accepted-send journal: the text sends that were stored but not yet settled,
// which the worker posts again after a restart. Runs on the thread that owns the connection.
#pragma once

#include <string_view>
#include <vector>

#include "base/result.h"
#include "messenger_app/messaging/history.h"
#include "messenger_app/worker/accepted_send.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::runtime {

inline constexpr std::string_view kRefusedStoreDecrypt = "send-store-decrypt";

// Every journalled send in journal order. "send-store-read" when the journal cannot be read,
// "send-store-decrypt" for an entry that does not open under the history key,
// "send-store-format" for one that is not a send record; the first failure ends the read.
base::Result<std::vector<AcceptedSend>, std::string_view> pending_sends(
    messenger_store::EncryptedDb& db, const messaging::HistoryKey& history_key);

}  // namespace messenger_app::runtime
