/*
 * Reads the accepted sends back from the store, decrypting and parsing each in stored order. One
 * entry that fails refuses the whole list, with a reason that tells a failed read, decryption or
 * parse apart, so callers never get a partial list.
 */
#include "messenger_app/worker/pending_sends.h"

#include "json/codec.h"
#include "messenger_app/worker/messaging_worker.h"
#include "messenger_store/accepted_sends.h"

namespace messenger_app::runtime {

base::Result<std::vector<AcceptedSend>, std::string_view> pending_sends(
    messenger_store::EncryptedDb& db, const messaging::HistoryKey& history_key) {
  auto entries = messenger_store::accepted_sends(db);
  if (!entries) return base::fail(kRefusedStoreRead);
  std::vector<AcceptedSend> sends;
  for (const base::Bytes& entry : *entries) {
    auto opened = messaging::decrypt_history(history_key, entry);
    if (!opened) return base::fail(kRefusedStoreDecrypt);
    auto record = wire_json::from_json<AcceptedSend>(opened->view());
    if (!record) return base::fail(kRefusedStoreFormat);
    sends.push_back(std::move(*record));
  }
  return sends;
}

}  // namespace messenger_app::runtime
