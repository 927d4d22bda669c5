#include "messenger_app/group_traffic/group_controls.h"

#include <set>
#include <string>
#include <vector>

#include "base/canonical.h"
#include "json/codec.h"
#include "member_reach.h"
#include "messenger_app/group_membership/former_members.h"
#include "messenger_app/group_membership/owner_snapshots.h"
#include "messenger_app/groups/delivered.h"
#include "messenger_app/groups/group_state.h"
#include "messenger_app/groups/member_devices.h"
#include "messenger_app/groups/roster_authorization.h"
#include "messenger_app/groups/signed_bytes.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/outbound/send_gate.h"
#include "messenger_app/outbound/session_setup.h"
#include "messenger_app/registration/account_devices.h"
#include "messenger_store/groups.h"

namespace messenger_app::groups {

namespace store = messenger_store;
using messaging::MessagingError;

namespace {

constexpr std::string_view kControlLabel = "gctrl";
constexpr std::string_view kControlKind = "ctrl";

// The control to send: the waiting proposal as it is, the waiting snapshot signed again, or a
// fresh signed snapshot of `rows` at `epoch`.
messaging::Result<GroupCtrl> control_to_send(store::EncryptedDb& db, std::string_view group_id,
                                             std::string_view own_mailbox,
                                             const std::vector<Member>& rows, uint64_t epoch) {
  auto waiting = TRY(removal::pending(db, group_id));
  if (waiting && waiting->proposal) return std::move(*waiting);
  if (waiting) {
    TRY(v2::sign_control(db, *waiting));
    return std::move(*waiting);
  }
  const GroupMeta meta = TRY(group_meta(db, group_id));
  GroupCtrl fresh{.controller = TRY(removal::controller(db, group_id)),
                  .author_keys = TRY(v2::roster_keys(db, rows, own_mailbox)),
                  .proposal = false,
                  .group_id = std::string(group_id),
                  .name = meta.name,
                  .owner_id = meta.owner_id,
                  .members = rows,
                  .epoch = epoch};
  TRY(v2::sign_control(db, fresh));
  return fresh;
}

// The control's payload for one recipient, under the name that every retry of this epoch
// gives again. True when the recipient has it.
messaging::Result<bool> deliver_control(store::EncryptedDb& db, const MemberRelays& relays,
                                        const messaging::HistoryKey& naming_key,
                                        const messenger_crypto::DeviceIdentity& own,
                                        v2::Delivered& record, const GroupCtrl& control,
                                        std::string_view origin, std::string_view member_mailbox,
                                        std::string_view payload, std::stop_token stop) {
  std::array<uint8_t, 8> epoch_bytes{};
  base::store_be64(epoch_bytes.data(), control.epoch);
  const std::string chat = messaging::group_keys_chat(control.group_id);
  const std::string envelope_id = messaging::envelope_id::keyed(
      naming_key.view(), kControlLabel,
      {base::as_bytes(control.group_id), base::as_bytes(origin), base::ByteView(epoch_bytes)});
  return detail::deliver_to_member(db, relays, naming_key, own, record,
                                   {.origin = origin,
                                    .member_mailbox = member_mailbox,
                                    .chat_id = chat,
                                    .envelope_id = envelope_id,
                                    .payload = base::as_bytes(payload)},
                                   stop);
}

// The members the snapshot's epoch (or an earlier one) removed learn it from the snapshot
// that removed them, which leaves them out: each removed member's device drops the own row on
// applying it. Never a later snapshot, whose roster would hand someone the group removed the
// members and mailboxes of those who joined since. Best effort beside the members' delivery: a
// removed member that cannot be reached keeps the control outbox free for the next change and
// is tried again with the next snapshot sent.
messaging::Result<void> tell_former_members(store::EncryptedDb& db, const MemberRelays& relays,
                                            const messaging::HistoryKey& naming_key,
                                            const messenger_crypto::DeviceIdentity& own,
                                            v2::Delivered& record, const GroupCtrl& control,
                                            std::string_view payload, std::stop_token stop) {
  const std::string chat = messaging::group_keys_chat(control.group_id);
  std::set<std::string> told;
  for (const auto& [row, removed_by] : TRY(removal::untold_former(db, control))) {
    if (stop.stop_requested()) return base::fail(MessagingError::stopped());
    const std::string origin = member_contact(db, row.member_id, row.member_mailbox);
    if (messaging::contact_send_gate_closed(db, origin, chat)) continue;
    const std::string removal_payload = std::string(kSnapshotTag) + wire_json::to_json(removed_by);
    // An earlier snapshot's copies are not this run's record; its envelope names repeat, so
    // a copy sent again is the same copy.
    v2::Delivered earlier;
    v2::Delivered& delivery = removal_payload == payload ? record : earlier;
    if (TRY(deliver_control(db, relays, naming_key, own, delivery, removed_by, origin,
                            row.member_mailbox, removal_payload, stop)))
      told.insert(row.member_mailbox);
  }
  return removal::note_told(db, control.group_id, told);
}

}  // namespace

messaging::Result<size_t> group_send_control_inner(store::EncryptedDb& db,
                                                   const MemberRelays& relays,
                                                   const messaging::HistoryKey& naming_key,
                                                   std::string_view group_id,
                                                   std::string_view own_mailbox, uint64_t epoch,
                                                   std::stop_token stop) {
  if (stop.stop_requested()) return base::fail(MessagingError::stopped());
  const std::vector<Member> current = detail::member_rows(TRY(store::list_group_members(db, group_id)));
  const GroupCtrl control = TRY(control_to_send(db, group_id, own_mailbox, current, epoch));
  const std::string payload =
      std::string(control.proposal ? kProposalTag : kSnapshotTag) + wire_json::to_json(control);

  std::vector<Member> recipients;
  if (control.proposal) {
    for (const Member& row : current)
      if (row.role == "owner") recipients.push_back(row);
  } else {
    recipients = control.members;
  }
  const messenger_crypto::DeviceIdentity own = TRY(messaging::own_primary_identity(db));
  v2::Delivered record;
  if (!control.proposal)
    record = TRY(v2::Delivered::load(db, group_id, kControlKind, base::as_bytes(payload)));

  const std::string chat = messaging::group_keys_chat(group_id);
  size_t attempted = 0;
  size_t delivered = 0;
  std::set<std::string> unreachable;
  for (const Member& row : recipients) {
    if (stop.stop_requested()) return base::fail(MessagingError::stopped());
    const auto recipient = detail::recipient_origin(db, row, own_mailbox);
    if (!recipient) continue;
    const std::string& origin = *recipient;
    if (messaging::contact_send_gate_closed(db, origin, chat)) {
      unreachable.insert(row.member_mailbox);
      continue;
    }
    ++attempted;
    if (TRY(deliver_control(db, relays, naming_key, own, record, control, origin,
                            row.member_mailbox, payload, stop)))
      ++delivered;
  }
  if (!control.proposal) {
    TRY(tell_former_members(db, relays, naming_key, own, record, control, payload, stop));
    TRY(removal::note_owed(db, control, std::move(unreachable)));
    if (delivered == attempted) TRY(removal::clear(db, group_id));
  }
  return delivered;
}

}  // namespace messenger_app::groups
