/*
 * Turns each change the owner makes into a signed snapshot of the next epoch, queued for sending.
 * edit_group changes the stored rows and then has prepare_owner_snapshot_inner build the snapshot
 * from them, whereas commit_owner starts from a finished member list and applies it locally first.
 * Both need the controlling device, and their writes must share one transaction, so that the rows,
 * the epoch, the own chain and the queued control move together. note_owed and requeue_owed repeat
 * a snapshot for members it missed, and refresh_roster issues a new one when member keys have
 * changed.
 */
#include "messenger_app/group_membership/owner_snapshots.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "base/canonical.h"
#include "base/utf8.h"
#include "member_rows.h"
#include "messenger_app/group_membership/former_members.h"
#include "messenger_app/group_membership/pending_invites.h"
#include "messenger_app/group_membership/snapshots.h"
#include "messenger_app/groups/group_state.h"
#include "messenger_app/groups/member_devices.h"
#include "messenger_app/groups/roster_authorization.h"
#include "messenger_app/groups/sender_chains.h"
#include "messenger_app/groups/signed_bytes.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/messaging/inner_payload.h"
#include "messenger_app/outbound/send_gate.h"
#include "messenger_store/contact_keys.h"
#include "messenger_store/kv.h"

namespace messenger_app::groups::removal {

namespace {

using messaging::MessagingError;
using messenger_store::EncryptedDb;

std::string prefixed(std::string_view prefix, std::string_view id) {
  std::string key(prefix);
  key += id;
  return key;
}

// The epoch after `epoch`; Store at the top, which is never advanced.
messaging::Result<uint64_t> next_epoch(uint64_t epoch) {
  // Adding one to the largest value would wrap to 0, an epoch below every stored one, which
  // apply_group_control_local_inner would not apply.
  if (epoch == std::numeric_limits<uint64_t>::max()) return base::fail(MessagingError::Kind::Store);
  return epoch + 1;
}

// edit_group picks among these overloads by the alternative the variant holds, so a new kind of
// edit needs an overload of its own to compile.
messaging::Result<void> apply_edit(EncryptedDb& db, std::string_view group_id,
                                   std::span<const Member> rows, const AddMember& add) {
  const auto taken = std::any_of(rows.begin(), rows.end(), [&](const Member& m) {
    return m.member_id == add.member_id || m.member_mailbox == add.mailbox;
  });
  // With 1023 rows one more member fits, with 1024 none does. Trimming serves only to catch blank
  // values; the id and mailbox are stored as given.
  if (base::trim(add.member_id).empty() || base::trim(add.mailbox).empty() ||
      rows.size() >= kMaxGroupMembers || taken)
    return base::fail(MessagingError::group_protocol(kInvalidNewMember));
  TRY(messenger_store::add_group_member(db, group_id, add.member_id, add.mailbox, "member"));
  return base::ok();
}

messaging::Result<void> apply_edit(EncryptedDb& db, std::string_view group_id,
                                   std::span<const Member> rows, const SetRole& set) {
  // The owner role can be neither given nor taken away here, so an edit cannot leave the group
  // with two owners or none. An unknown member id is refused as well.
  const bool allowed_role = set.role == kAdminRole || set.role == "member";
  const bool changeable = std::any_of(rows.begin(), rows.end(), [&](const Member& m) {
    return m.member_id == set.member_id && m.role != kOwnerRole;
  });
  if (!allowed_role || !changeable)
    return base::fail(MessagingError::group_protocol(kInvalidRoleChange));
  TRY(messenger_store::set_group_member_role(db, group_id, set.member_id, set.role));
  return base::ok();
}

messaging::Result<void> apply_edit(EncryptedDb& db, std::string_view group_id,
                                   std::span<const Member>, const Rename& rename) {
  const std::string_view name = base::trim(rename.name);
  if (name.empty()) return base::fail(MessagingError::group_protocol(kNameRequired));
  TRY(messenger_store::rename_group(db, group_id, name));
  return base::ok();
}

// A UTF-8 value of the store, trimmed; nothing when absent, unreadable or not UTF-8.
std::optional<std::string> trimmed_text(EncryptedDb& db, std::string_view key) {
  auto value = messenger_store::get_blob(db, key);
  if (!value || !base::valid_utf8(base::as_text(*value))) return std::nullopt;
  return std::string(base::trim(base::as_text(*value)));
}

// Moves each member listed under the request mailbox its contact was met at, whose card has
// since given the account mailbox, to that mailbox: the member sees itself, and writes, only
// there (one added before contacts were listed so read that it was removed). A mailbox that
// another row or another contact holds is never taken. Reads the contacts once.
messaging::Result<void> list_under_card_mailboxes(EncryptedDb& db, std::string_view group_id,
                                                  std::string_view own_mailbox) {
  const std::vector<Member> rows = TRY(member_rows(db, group_id));
  const MemberContacts contacts(db);
  for (const Member& row : rows) {
    if (row.member_mailbox == own_mailbox) continue;
    const std::string contact = contacts.of(row.member_id, row.member_mailbox);
    // Only a row still listed under the contact's stored mailbox is moved. An absent value
    // compares unequal to any mailbox, so such a row is skipped too.
    if (trimmed_text(db, groups::keys::contact_mailbox(contact)) != row.member_mailbox) continue;
    const auto card =
        trimmed_text(db, std::string(messenger_store::kCardMailboxPrefix).append(contact));
    if (!card || card->empty() || *card == row.member_mailbox || *card == own_mailbox) continue;
    const bool taken = std::any_of(rows.begin(), rows.end(), [&](const Member& other) {
      return other.member_mailbox == *card;
    });
    const auto holder = contacts.holder(*card);
    // A card mailbox held by no contact may be taken, as may one held by this same contact.
    if (taken || (holder && *holder != contact)) continue;
    TRY(messenger_store::add_group_member(db, group_id, row.member_id, *card, row.role));
  }
  return base::ok();
}

}  // namespace

namespace keys {
std::string snapshot_owed(std::string_view group_id) {
  return prefixed("group_snapshot_owed:", group_id);
}
std::string roster_stale(std::string_view group_id) {
  return prefixed("group_roster_stale:", group_id);
}
}  // namespace keys

messaging::Result<void> edit_group(EncryptedDb& db, std::string_view group_id,
                                   std::string_view own_mailbox, const GroupEdit& edit) {
  messenger_store::TxScope tx = TRY(db.immediate_tx());
  TRY(require_controller(db, group_id));
  const std::vector<Member> rows = TRY(member_rows(db, group_id));
  if (!has_row(rows, own_mailbox, kOwnerRole))
    return base::fail(MessagingError::group_protocol(kOnlyOwnerEdits));
  // Refused before the edit touches any row, so the rows never change without a snapshot that
  // carries the change.
  if (TRY(pending(db, group_id)))
    return base::fail(MessagingError::group_protocol(kChangeStillPending));
  TRY(std::visit([&](const auto& change) { return apply_edit(db, group_id, rows, change); }, edit));
  // A member added again is no longer a former one.
  TRY(note_departures(db, group_id, rows, TRY(member_rows(db, group_id)), own_mailbox));
  TRY(prepare_owner_snapshot_inner(db, group_id, own_mailbox));
  TRY(tx.commit());
  return base::ok();
}

// Builds the snapshot from the stored rows, so a caller's changes to them must be written before
// this runs. An error can come after some writes, and the caller must then leave its transaction
// uncommitted.
messaging::Result<void> prepare_owner_snapshot_inner(EncryptedDb& db, std::string_view group_id,
                                                     std::string_view own_mailbox) {
  TRY(require_controller(db, group_id));
  if (!has_row(TRY(member_rows(db, group_id)), own_mailbox, kOwnerRole))
    return base::fail(MessagingError::group_protocol(kOnlyOwnerSnapshots));
  // This may change member mailboxes, so the rows for the snapshot are read only afterwards; the
  // earlier read served the owner check alone.
  TRY(list_under_card_mailboxes(db, group_id, own_mailbox));
  const std::vector<Member> rows = TRY(member_rows(db, group_id));
  GroupMeta meta = TRY(group_meta(db, group_id));
  const uint64_t new_epoch = TRY(next_epoch(TRY(epoch(db, group_id))));
  TRY(v2::rekey_self(db, group_id, own_mailbox));
  // The epoch is stored as eight big-endian bytes: 258 becomes 00 00 00 00 00 00 01 02.
  base::Bytes stored(8);
  base::store_be64(stored.data(), new_epoch);
  TRY(messenger_store::put_blob(db, groups::keys::epoch(group_id), stored));
  AuthorKeys author_keys = TRY(v2::roster_keys(db, rows, own_mailbox));
  // The keys are authorized for the new epoch before they are moved into the snapshot below.
  TRY(v2::authorize_roster(db, group_id, new_epoch, author_keys));
  GroupCtrl snapshot{.controller = TRY(controller(db, group_id)),
                     .author_keys = std::move(author_keys),
                     .proposal = false,
                     .group_id = std::string(group_id),
                     .name = std::move(meta.name),
                     .owner_id = std::move(meta.owner_id),
                     .members = rows,
                     .epoch = new_epoch};
  // Signing comes last, once every field is filled in; a field changed later would not be the one
  // that was signed.
  TRY(v2::sign_control(db, snapshot));
  return queue(db, snapshot);
}

messaging::Result<void> prepare_owner_snapshot(EncryptedDb& db, std::string_view group_id,
                                               std::string_view own_mailbox) {
  messenger_store::TxScope tx = TRY(db.immediate_tx());
  // Success does not mean that a snapshot was made: with a control already waiting, the
  // transaction commits without a change.
  if (!TRY(pending(db, group_id))) TRY(prepare_owner_snapshot_inner(db, group_id, own_mailbox));
  TRY(tx.commit());
  return base::ok();
}

messaging::Result<void> commit_owner(EncryptedDb& db, GroupCtrl control,
                                     std::string_view own_mailbox) {
  // The control comes in with the epoch it was built on: one built on 7 becomes snapshot 8. This
  // has to precede the local apply, which accepts only an epoch above the stored one.
  control.epoch = TRY(next_epoch(control.epoch));
  control.proposal = false;
  TRY(require_controller(db, control.group_id));
  // The control may be an admin's proposal, so its controller and author keys are replaced with
  // those this device holds.
  control.controller = TRY(controller(db, control.group_id));
  control.author_keys = TRY(v2::roster_keys(db, control.members, own_mailbox));
  auto stored_contact =
      TRY(messenger_store::read_blob(db, groups::keys::owner_contact(control.group_id)));
  // Applying compares the delivering contact with the pinned one, so the owner passes the stored
  // pin as the sender, or the owner id when none is readable.
  const std::string owner_contact =
      stored_contact && base::valid_utf8(base::as_text(*stored_contact))
          ? std::string(base::as_text(*stored_contact))
          : control.owner_id;
  // The state only views the control's strings and members, so the control must not be moved or
  // changed in those fields until the apply is done.
  const SnapshotState state{control.group_id, control.name, control.owner_id, control.members,
                            control.epoch};
  if (!TRY(apply_group_control_local_inner(db, state, own_mailbox, owner_contact)))
    return base::fail(MessagingError::group_protocol(kOwnerCouldNotApply));
  TRY(v2::authorize_roster(db, control.group_id, control.epoch, control.author_keys));
  TRY(v2::sign_control(db, control));
  return queue(db, control);
}

messaging::Result<void> note_owed(EncryptedDb& db, const GroupCtrl& snapshot,
                                  std::set<std::string> mailboxes) {
  std::string value;
  // The snapshot is kept whole next to the mailboxes, so a repeat sends the same signed control
  // without a new epoch. An empty value is what requeue_owed reads as nothing owed.
  if (!mailboxes.empty()) value = wire_json::to_json(Owed{snapshot, std::move(mailboxes)});
  TRY(messenger_store::put_blob(db, keys::snapshot_owed(snapshot.group_id), base::as_bytes(value)));
  return base::ok();
}

messaging::Result<bool> requeue_owed(EncryptedDb& db, std::string_view group_id,
                                     std::string_view own_mailbox) {
  auto stored = TRY(messenger_store::read_blob(db, keys::snapshot_owed(group_id)));
  if (!stored || stored->empty()) return false;
  // A waiting control ends the attempt before the record is judged, so what is owed stays recorded
  // for a later call.
  if (TRY(pending(db, group_id))) return false;
  auto owed = read_record<Owed>(*stored);
  const auto drop = [&]() -> messaging::Result<bool> {
    TRY(messenger_store::put_blob(db, keys::snapshot_owed(group_id), {}));
    return false;
  };
  if (!owed || owed->snapshot.group_id != group_id) return drop();
  // If epoch 8 is owed and the group is already at 9, a newer snapshot has replaced it and the
  // record is dropped.
  if (owed->snapshot.epoch != TRY(epoch(db, group_id))) return drop();
  const std::string key_chat = messaging::group_keys_chat(group_id);
  for (const auto& member : owed->snapshot.members) {
    if (!owed->mailboxes.contains(member.member_mailbox)) continue;
    // The own mailbox stands for this profile's other devices, whose gate is looked up under
    // kSelfDevices and not under a contact.
    const std::string contact = member.member_mailbox == own_mailbox
                                    ? std::string(v2::kSelfDevices)
                                    : member_contact(db, member.member_id, member.member_mailbox);
    if (messaging::contact_send_gate_closed(db, contact, key_chat)) continue;
    // One open gate is enough, and the snapshot is queued once however many members are owed. The
    // record is not cleared here; it stays until note_owed rewrites it or a later call drops it.
    TRY(queue(db, owed->snapshot));
    return true;
  }
  return false;
}

messaging::Result<bool> refresh_roster(EncryptedDb& db, std::string_view group_id,
                                       std::string_view own_mailbox) {
  auto mark = TRY(messenger_store::read_blob(db, keys::roster_stale(group_id)));
  // The mark is tested before a transaction is opened, so a roster that is not stale costs a
  // single read.
  if (!mark || base::as_text(*mark) != keys::kStaleMark) return false;
  messenger_store::TxScope tx = TRY(db.immediate_tx());
  // Returning without a commit keeps the mark, so the refresh is tried again once the outbox is
  // free.
  if (TRY(pending(db, group_id))) return false;
  const std::string pinned = TRY(controller(db, group_id));
  const std::string own_key = TRY(v2::own_identity(db)).public_key().ed25519_b64;
  bool prepared = false;
  if (pinned == own_key && has_row(TRY(member_rows(db, group_id)), own_mailbox, kOwnerRole)) {
    auto made = prepare_owner_snapshot_inner(db, group_id, own_mailbox);
    if (!made) {
      // A store failure is reported, while any other refusal returns false. Either way nothing is
      // committed and the mark stays.
      if (made.error().kind == MessagingError::Kind::Store) return base::fail(made.error());
      return false;
    }
    prepared = true;
  }
  // The mark is cleared in the transaction that queues the snapshot, so neither is stored without
  // the other.
  TRY(messenger_store::put_blob(db, keys::roster_stale(group_id), {}));
  TRY(tx.commit());
  return prepared;
}

}  // namespace messenger_app::groups::removal
