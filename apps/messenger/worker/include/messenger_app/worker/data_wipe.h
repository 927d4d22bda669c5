// Wiping an identity's messages, contacts or groups (any combination) on one store connection,
// together with the process-wide queues that hold work for the wiped data: call signals and
// queued MLS messages waiting for the identity's mailbox. Run by the worker on its connection
// and by the wipe handle's fallback on the handle's; the caller owns the connection.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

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

}  // namespace messenger_app::runtime
