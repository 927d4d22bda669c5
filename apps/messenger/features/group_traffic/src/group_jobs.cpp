/*
 * Runs a group's network work from a GroupJob, which carries the store, transport, history key and
 * stop token that the steps share. The cached_ functions build swarm relays from the job's
 * transport and hand over to the message, control and key distribution code. An attachment is
 * first uploaded as blobs and then travels as the text of an ordinary group message. An owner's
 * rekey runs in a fixed order: member identities, owner snapshot, control, sender keys. Errors and
 * stops come back as a failed Result, and a step that fails keeps the later ones from running.
 */
#include "messenger_app/group_traffic/group_jobs.h"

#include "base/utf8.h"
#include "member_reach.h"
#include "messenger_app/attachments/attachment_send.h"
#include "messenger_app/attachments/blob_targets.h"
#include "messenger_app/delivery/swarm_clients.h"
#include "messenger_app/group_membership/owner_snapshots.h"
#include "messenger_app/group_traffic/group_controls.h"
#include "messenger_app/group_traffic/group_messages.h"
#include "messenger_app/group_traffic/key_distribution.h"
#include "messenger_app/groups/group_state.h"
#include "messenger_app/groups/member_devices.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/outbound/send_gate.h"
#include "messenger_app/outbound/session_setup.h"
#include "messenger_store/groups.h"
#include "messenger_store/kv.h"

namespace messenger_app::groups {

namespace store = messenger_store;
using messaging::ChatStatus;
using messaging::MessagingError;

// `settled` runs inside the transaction that stores the failed copies and the row's status, so its
// own writes commit or roll back with them. It gets the number of copies kept to go again.
messaging::Result<ChatStatus> cached_group_send(const GroupJob& job, std::string_view group_id,
                                                std::string_view own_mailbox,
                                                std::string_view message_id, std::string_view text,
                                                const CopiesSettled& settled) {
  return group_send_swarm(job.db, MemberRelays::swarm(job.transport), job.history_key, group_id,
                          own_mailbox, message_id, text, job.stop, settled);
}

// Sends only the kept copies of this one message, as they were sealed, so no new chain index is
// spent. The result counts the copies taken now; `settled` gets the number still left, e.g. 5 kept
// and 3 taken returns 3 and passes 2.
messaging::Result<size_t> cached_group_resend(const GroupJob& job, std::string_view group_id,
                                              std::string_view message_id,
                                              const CopiesSettled& settled) {
  return resend_message_copies(job.db, MemberRelays::swarm(job.transport), group_id, message_id,
                               settled, job.stop);
}

// Returns the attachment's payload as message text and touches neither the sending chain nor the
// chat row.
messaging::Result<std::string> cached_group_upload_attachment(const GroupJob& job,
                                                              std::string_view own_mailbox,
                                                              std::string_view file_path) {
  if (detail::ghost(job.transport)) return base::fail(detail::proxy_required());
  const auto pairs = messaging::swarm_clients_paired(job.db, own_mailbox, job.transport);
  if (pairs.empty()) return base::fail(detail::proxy_required());
  std::optional<messenger_relay_client::RelayClientError> unanswered;
  const auto targets = messaging::blob_targets(pairs, job.stop, &unanswered);
  if (job.stop.stop_requested()) return base::fail(MessagingError::stopped());
  // A relay without an answer matters only when no target is left: with one usable target out of
  // three relays the upload goes on.
  if (targets.empty() && unanswered) return base::fail(MessagingError::relay(*unanswered));
  messaging::AttachmentPayload attachment = TRY(
      messaging::build_attachment_payload_swarm(targets, file_path, own_mailbox, job.db, job.stop));
  if (job.stop.stop_requested()) return base::fail(MessagingError::stopped());
  // The payload goes on as message text, so bytes that are not UTF-8 end here instead of reaching
  // the members.
  if (!base::valid_utf8(base::as_text(attachment.payload)))
    return base::fail(MessagingError::Kind::Crypto);
  return std::string(base::as_text(attachment.payload));
}

// The upload comes first because group_send_swarm spends a chain index and writes the row before
// its copies go: a failed upload leaves neither behind.
messaging::Result<ChatStatus> cached_group_send_attachment(const GroupJob& job,
                                                           std::string_view group_id,
                                                           std::string_view own_mailbox,
                                                           std::string_view message_id,
                                                           std::string_view file_path) {
  const std::string payload = TRY(cached_group_upload_attachment(job, own_mailbox, file_path));
  return cached_group_send(job, group_id, own_mailbox, message_id, payload);
}

messaging::Result<size_t> cached_group_distribute(const GroupJob& job, std::string_view group_id,
                                                  std::string_view own_mailbox) {
  return group_distribute_swarm(job.db, MemberRelays::swarm(job.transport), job.history_key,
                                group_id, own_mailbox, job.stop);
}

// Tries to set up a session with each member whose identity is still unknown, one after another.
// Best effort per member: a failed setup is dropped and the loop goes on, while a store error or a
// stop ends the run. Members already known are skipped, so a repeated run tries only the rest.
messaging::Result<void> learn_member_keys(store::EncryptedDb& db, const MemberRelays& relays,
                                          std::string_view group_id, std::string_view own_mailbox,
                                          std::stop_token stop) {
  const messenger_crypto::DeviceIdentity own = TRY(messaging::own_primary_identity(db));
  const auto members = TRY(store::list_group_members(db, group_id));
  const std::string chat = messaging::group_keys_chat(group_id);
  for (const auto& row : members) {
    if (stop.stop_requested()) return base::fail(MessagingError::stopped());
    if (row.member_mailbox == own_mailbox) continue;
    const std::string contact = member_contact(db, row.member_id, row.member_mailbox);
    if (v2::contact_identity(db, contact)) continue;
    if (TRY(v2::multi_device_contact(db, contact))) continue;
    if (messaging::contact_send_gate_closed(db, contact, chat)) continue;
    const auto clients = relays.clients(db, row.member_mailbox);
    if (clients.empty()) continue;
    (void)messaging::establish_outbound_via(clients, contact, row.member_mailbox,
                                            relays.transport(), db, own, stop);
  }
  // The loop looks at the stop only before a member, so one that came during the last setup is
  // caught here and not returned as success.
  if (stop.stop_requested()) return base::fail(MessagingError::stopped());
  return {};
}

messaging::Result<size_t> cached_group_admin_rekey(const GroupJob& job, std::string_view group_id,
                                                   std::string_view own_mailbox) {
  const MemberRelays relays = MemberRelays::swarm(job.transport);
  // Comes before the control, since a fresh snapshot signs over the roster's keys as the store
  // knows them at that moment.
  TRY(learn_member_keys(job.db, relays, group_id, own_mailbox, job.stop));
  TRY(removal::prepare_owner_snapshot(job.db, group_id, own_mailbox));
  // Read after the snapshot is prepared, so that it reflects what that step stored. A control
  // already waiting keeps its own epoch; this one goes only into a fresh snapshot.
  const uint64_t epoch = TRY(removal::epoch(job.db, group_id));
  // Members the control did not reach are no error and do not hold back the keys; the count is
  // dropped, and the caller gets that of the key distribution.
  TRY(group_send_control_inner(job.db, relays, job.history_key, group_id, own_mailbox, epoch,
                               job.stop));
  return group_distribute_swarm(job.db, relays, job.history_key, group_id, own_mailbox, job.stop);
}

}  // namespace messenger_app::groups
