// The receive pass over one page of the own account mailbox, which carries one-to-one mail,
// group messages and MLS application messages alike: the one-to-one mail goes to the
// account-envelope decryption, and every group or MLS message this device has not handled yet
// is verified, opened with its sender's chain and stored as a received row with its author
// marks, each in one immediate transaction. A group message that cannot be read now (no chain
// yet, not a member, not verified) is left alone, unacknowledged, for a later pass; a message
// that arrives after a later one of its sender opens under the key its chain kept when it
// stepped over it (skipped_keys.h); a message whose key is gone or that does not open becomes
// a placeholder row. A group this profile has
// left stores nothing more: its messages are only marked handled and acknowledged. Runs on the
// messaging worker's thread with its store connection; it waits only in the attachment retries
// and the account-envelope decryption.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "messenger_app/inbound/dispatch.h"
#include "messenger_app/messaging/history.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_relay_protocol/envelope.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::groups {

inline constexpr std::string_view kMissedGroupMessage = "[group: missed message]";
inline constexpr std::string_view kUndecryptableGroupMessage = "[group: undecryptable]";

struct GroupReceiveOutcome {
  size_t stored = 0;  // group and MLS rows of this pass
  // What the relay may delete: the account pass's ids, then in page order those found handled
  // and those stored (an id may come twice).
  std::vector<std::string> acknowledge;
};

// What one pass works with. `relay` is the relay that served the page, none over an onion
// route (attachment bodies then get the ghost-mode notice); `handlers` are the dispatcher's for
// the account pass.
struct GroupReceive {
  messenger_store::EncryptedDb& db;
  const messaging::HistoryKey& history_key;
  messenger_relay_client::RelayClient* relay = nullptr;
  const messenger_relay_client::TransportConfig* transport = nullptr;
  std::optional<std::filesystem::path> attachments_dir;
  const messaging::InboundHandlers& handlers;
  std::stop_token stop;
  // Where the pass notes the rows it writes, one-to-one and group alike, in that order; none
  // when the caller does not collect them.
  std::vector<messaging::StoredRow>* stored = nullptr;
};

// Errors end the pass with nothing marked (rows committed before stay and are acknowledged by a
// later pass): Store for every store failure, Crypto for an undecodable "primary" identity or a
// "my_mailbox" that is not UTF-8, and the errors of the attachment retry, the account pass,
// the handled check, the message gate and the checkpoint.
messaging::Result<GroupReceiveOutcome> decrypt_group_envelopes(
    const GroupReceive& pass, std::span<const messenger_relay_protocol::Envelope> envelopes);

}  // namespace messenger_app::groups
