// The bodies of the messaging worker's five group jobs: a group message, a group file (the
// file stored on the account swarm's blob relays, then sent as its attachment payload), the
// group sync (every group's upkeep, then the own mailbox polled on every relay of its swarm or
// once along an onion route, each page read for group and MLS messages and acknowledged), the
// distribution of this device's sender key, and the rekey (sessions learnt for members without
// a known key, a new owner snapshot sent, then the distribution). Members are reached over
// their swarms under the job's transport. Blocking calls on the worker's thread with its store
// connection; every relay request takes the job's stop token, and a raised stop ends a job with
// Relay(RelayUnavailable), keeping what was stored before it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "messenger_app/group_traffic/group_messages.h"
#include "messenger_app/groups/member_relays.h"
#include "messenger_app/inbound/dispatch.h"
#include "messenger_app/messaging/chat_status.h"
#include "messenger_app/messaging/history.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::groups {

// What the worker hands every group job besides its payload.
struct GroupJob {
  messenger_store::EncryptedDb& db;
  const messaging::HistoryKey& history_key;
  const messenger_relay_client::TransportConfig& transport;
  std::optional<std::filesystem::path> attachments_dir;
  std::stop_token stop;
};

// Job 12: group_send_swarm to the members over their swarms, `settled` called as it says.
messaging::Result<messaging::ChatStatus> cached_group_send(
    const GroupJob& job, std::string_view group_id, std::string_view own_mailbox,
    std::string_view message_id, std::string_view text, const CopiesSettled& settled = {});

// A later attempt at a journalled group message: resend_message_copies over the members'
// swarms.
messaging::Result<size_t> cached_group_resend(const GroupJob& job, std::string_view group_id,
                                              std::string_view message_id,
                                              const CopiesSettled& settled);

// Job 13's upload: the file stored on the blob relays of the account's swarm, and the payload
// of the group message that carries it. Relay(ProxyRequired) in ghost mode or without a relay
// in the account's swarm, before anything is uploaded; the relays' own error when none could
// be asked; the attachment's errors; Crypto for a payload that is not UTF-8.
messaging::Result<std::string> cached_group_upload_attachment(const GroupJob& job,
                                                              std::string_view own_mailbox,
                                                              std::string_view file_path);

// The upload, then as job 12 with the payload as the text.
messaging::Result<messaging::ChatStatus> cached_group_send_attachment(const GroupJob& job,
                                                                      std::string_view group_id,
                                                                      std::string_view own_mailbox,
                                                                      std::string_view message_id,
                                                                      std::string_view file_path);

// Job 15: the number of members the distribution covers.
messaging::Result<size_t> cached_group_distribute(const GroupJob& job, std::string_view group_id,
                                                  std::string_view own_mailbox);

// Sets up a primary session with every member that has no known key, no account key and an
// open send gate, so that the snapshot and the distribution find one; a set-up that fails is
// passed over. Store or Crypto for the own identity, Store for the member list or an account
// key that cannot be read.
messaging::Result<void> learn_member_keys(messenger_store::EncryptedDb& db,
                                          const MemberRelays& relays, std::string_view group_id,
                                          std::string_view own_mailbox, std::stop_token stop = {});

// Job 16: learn_member_keys, a new owner snapshot prepared and sent, then the distribution;
// the number of members it covers. The snapshot's and the control send's errors end it before
// the distribution.
messaging::Result<size_t> cached_group_admin_rekey(const GroupJob& job, std::string_view group_id,
                                                   std::string_view own_mailbox);

// Pages asked per relay in one sync, and envelopes per page; a page of kGroupPollBatch or more
// is full.
inline constexpr size_t kGroupPollPages = 4;
inline constexpr uint64_t kGroupPollBatch = 50;

struct GroupSyncOutcome {
  size_t stored = 0;  // group and MLS messages
  // The chat rows the sync wrote, in that order: group and MLS messages, and the one-to-one
  // rows of the account mail it read on the way.
  std::vector<messaging::StoredRow> rows;
  // One line per group whose upkeep failed ("{group id}: {error}"); the sync went on without it.
  std::vector<std::string> upkeep_failures;
};

// Job 14. Every group's upkeep first (a stale roster, an owed snapshot, a waiting control, a
// pending rekey) and the message copies it keeps because no relay took them (sent again); a
// group whose upkeep fails is reported and the others and the polling go on.
// Then the own mailbox: directly, up to kGroupPollPages pages per relay, a further page after a
// full one even when nothing of it could be read (the relay's cursor walks past what stays
// unread for later syncs); or, in ghost mode, one page along a route and one more along a route
// through the swarm's other members (another_poll_route), whose relay failure is no error of
// the sync. Errors: Store when the
// groups cannot be listed, Relay(ProxyRequired) in ghost mode without a route, Crypto for a
// swarm without relays or an onion reply that is not a list of envelopes, the receive pass's
// errors (after the acknowledgements went out), and when no relay answered the last relay's.
messaging::Result<GroupSyncOutcome> cached_group_sync(const GroupJob& job,
                                                      const messaging::InboundHandlers& handlers,
                                                      std::string_view own_mailbox,
                                                      const base::Bytes& owner_token);

}  // namespace messenger_app::groups
