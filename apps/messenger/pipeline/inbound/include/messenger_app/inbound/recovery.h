// Recovery of staged inbound envelopes: at the start of a decryption batch the rows that
// survived a crash, a failed dispatch or a dispatch that chose to wait are dispatched again, oldest
// first, and finished once handled. A row that cannot be opened, read or dispatched stays staged
// and is passed over, so one bad row never holds up the intake behind it. Runs on the messaging
// worker's thread with its store connection, rows strictly one after the other.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "messenger_app/inbound/dispatch.h"

namespace messenger_app::messaging::inbound {

// Replays the staged rows of `account_slot` ("primary" or "request"), only those of
// `contact_id` when one is given, and gives the plaintexts of the visible messages among them.
// Nothing is acknowledged to the relays: a replayed envelope is when it is fetched again and
// found handled. A raised stop ends the replay before the next row. Store only for a failing
// store, which ends the batch.
Result<std::vector<base::Bytes>> recover(const InboundBatch& batch, std::string_view account_slot,
                                         std::optional<std::string_view> contact_id);

}  // namespace messenger_app::messaging::inbound
