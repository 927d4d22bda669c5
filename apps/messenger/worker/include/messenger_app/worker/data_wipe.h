// Wiping an identity's messages, contacts or groups (any combination) on one store connection,
// together with the process-wide queues that hold work for the wiped data: call signals and
// queued MLS messages waiting for the identity's mailbox, and the sealed copies kept to send
// the wiped files again. Run by the worker on its connection and by the wipe handle's fallback
// on the handle's; the caller owns the connection.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "messenger_app/runtime/cancellation.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::runtime {

// The outcome of a data wipe: its failure text, if any.
using WipeReply = base::Result<void, std::string>;

// What a wipe removes.
struct WipeChoice {
  bool messages = false;
  bool contacts = false;
  bool groups = false;
  bool any() const { return messages || contacts || groups; }
  uint8_t scope() const {
    return uint8_t((messages ? kScopeMessages : 0) | (contacts ? kScopeContacts : 0) |
                   (groups ? kScopeGroups : 0));
  }
};

// Empties the process-wide queues of one mailbox: the call signals waiting for it and its
// queued outgoing MLS messages. An empty function leaves that queue alone. Any thread.
struct WipedQueueDrains {
  std::function<void(std::string_view mailbox)> call_signals;
  std::function<void(std::string_view mailbox)> mls_outbox;
};

// The text of an interrupted send's report.
inline constexpr std::string_view kSendInterruptedByWipe =
    "отправка прервана стиранием данных; повторите отправку";

// With any choice, reads the own mailbox ("my_mailbox") and drains its call signals (for
// messages or contacts) and its MLS outbox (for any choice). A failed read answers the store's
// text.
WipeReply discard_wiped_queues(messenger_store::EncryptedDb& db, WipeChoice choice,
                               const WipedQueueDrains& drains);

// The queues first, then contacts, messages and groups, each only when chosen; with all three
// also the "read:" and "ttl:" marks. The first failure stops, with the store's text.
WipeReply wipe_store(messenger_store::EncryptedDb& db, WipeChoice choice,
                     const WipedQueueDrains& drains);

// The outgoing messages that a relay has not taken: those a file's sealed copy may be kept for
// (kept_file.h). Read before a wipe, they name the copies that go after it.
std::vector<std::string> unsent_outgoing(messenger_store::EncryptedDb& db);
// The sealed copies in `media_dir` kept for the messages of `unsent` whose rows are gone.
void forget_kept_files_of_wiped(messenger_store::EncryptedDb& db,
                                const std::filesystem::path& media_dir,
                                const std::vector<std::string>& unsent);

}  // namespace messenger_app::runtime
