/*
 * Checks a signed group snapshot delivered by a contact, then records it as an invitation, applies
 * it to the group's rows, or leaves the group as it is. Accepting an invitation later rebuilds the
 * same state from the stored record and sends it through the same apply step. The entry points
 * open an immediate transaction and commit last, so an error on the way undoes their writes;
 * apply_group_control_local_inner opens none and needs its caller's. The epoch held for the group
 * orders everything: only a higher one is applied or offered. Applying also moves or drops a
 * removal proposal that still waits in this profile's outbox.
 */
#include "messenger_app/group_membership/snapshots.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <vector>

#include "base/utf8.h"
#include "member_rows.h"
#include "messenger_app/group_membership/former_members.h"
#include "messenger_app/group_membership/pending_invites.h"
#include "messenger_app/groups/group_state.h"
#include "messenger_app/groups/member_devices.h"
#include "messenger_app/groups/roster_authorization.h"
#include "messenger_app/groups/sender_chains.h"
#include "messenger_app/groups/signed_bytes.h"
#include "messenger_crypto/identity_public_key.h"
#include "messenger_store/groups.h"
#include "messenger_store/kv.h"

namespace messenger_app::groups {

namespace {

using messaging::MessagingError;
using messenger_store::EncryptedDb;

constexpr std::string_view kRekeyPending = "1";

// Returns a pointer into the given span, so it is valid only while those members live unchanged;
// null when nobody has the owner role.
const Member* first_owner(std::span<const Member> members) {
  auto owner = std::find_if(members.begin(), members.end(),
                            [](const Member& m) { return m.role == kOwnerRole; });
  return owner == members.end() ? nullptr : &*owner;
}

std::string prefixed(std::string_view prefix, std::string_view id) {
  std::string key(prefix);
  key += id;
  return key;
}

// A UTF-8 value of the store, or nothing when absent, unreadable or not UTF-8.
std::optional<std::string> stored_text(EncryptedDb& db, std::string_view key) {
  auto value = messenger_store::get_blob(db, key);
  if (!value || !base::valid_utf8(base::as_text(*value))) return std::nullopt;
  return std::string(base::as_text(*value));
}

// Every member carries a non-empty key list of keys with Ed25519 text, one entry each.
bool roster_form_holds(const GroupCtrl& control) {
  if (control.proposal || control.members.size() > kMaxGroupMembers) return false;
  // The set drops repeated mailboxes, so a size below the member count means that two members
  // share one.
  std::set<std::string_view> mailboxes;
  for (const auto& m : control.members) mailboxes.insert(m.member_mailbox);
  if (mailboxes.size() != control.members.size()) return false;
  // Equal counts, distinct mailboxes and an entry found for each member together rule out extra
  // entries: with three members and three entries, a stranger's entry would leave some member
  // without one.
  if (control.author_keys.size() != control.members.size()) return false;
  return std::all_of(control.members.begin(), control.members.end(), [&](const Member& m) {
    auto listed = control.author_keys.find(m.member_mailbox);
    if (listed == control.author_keys.end() || listed->second.empty()) return false;
    return std::none_of(listed->second.begin(), listed->second.end(),
                        [](const IdentityPublicKey& key) { return key.ed25519_b64.empty(); });
  });
}

// Whether the owner and the delivering contact agree with the group's owner pins, pinning
// them on first sight; pin writes that fail are ignored.
bool owner_pins_agree(EncryptedDb& db, std::string_view group_id, std::string_view owner_mailbox,
                      std::string_view sender) {
  auto pinned_owner = stored_text(db, keys::owner(group_id));
  if (!pinned_owner) {
    (void)messenger_store::put_blob(db, keys::owner(group_id), base::as_bytes(owner_mailbox));
    (void)messenger_store::put_blob(db, keys::owner_contact(group_id), base::as_bytes(sender));
    return true;
  }
  // Once pinned, the owner's mailbox cannot be changed by a snapshot: one naming another owner is
  // refused.
  if (*pinned_owner != owner_mailbox) return false;
  if (auto contact = stored_text(db, keys::owner_contact(group_id))) return *contact == sender;
  // The owner is pinned but the contact is not: the sender takes that place only if the mailbox
  // stored for it is the owner's.
  if (stored_text(db, keys::contact_mailbox(sender)) != owner_mailbox) return false;
  (void)messenger_store::put_blob(db, keys::owner_contact(group_id), base::as_bytes(sender));
  return true;
}

// This profile's row in the snapshot: the one of its own mailbox.
const Member* own_row(const GroupCtrl& control, std::string_view own_mailbox) {
  auto own = std::find_if(control.members.begin(), control.members.end(),
                          [&](const Member& m) { return m.member_mailbox == own_mailbox; });
  return own == control.members.end() ? nullptr : &*own;
}

// Whether the snapshot invites this profile: it lists it above the epoch held here, and the
// group has no row here, or this profile left it, or a snapshot applied here removed it.
// Removed means that the group's rows hold it neither under its mailbox nor under the member id
// this snapshot gives it: one listed under another mailbox of its own (its request mailbox) is
// still a member. A snapshot that does not list it, or is not newer, could never be accepted.
messaging::Result<bool> invites_this_profile(EncryptedDb& db, const GroupCtrl& control,
                                             std::string_view own_mailbox, bool has_group_row) {
  const Member* own = own_row(control, own_mailbox);
  // An equal epoch is not newer: a profile holding epoch 4 is not invited by a snapshot of epoch
  // 4.
  if (!own || control.epoch <= TRY(removal::epoch(db, control.group_id))) return false;
  if (!has_group_row || has_left_group(db, control.group_id)) return true;
  const std::vector<Member> rows = TRY(member_rows(db, control.group_id));
  return std::none_of(rows.begin(), rows.end(), [&](const Member& m) {
    return m.member_mailbox == own_mailbox || m.member_id == own->member_id;
  });
}

// Pins the controlling device and stores the roster the snapshot authorizes.
messaging::Result<void> accept_roster(EncryptedDb& db, const GroupCtrl& control) {
  // Called only after an invitation was recorded or a snapshot applied, so a refused one changes
  // neither roster nor pin. Pinning already at the invitation matters: handle_group_snapshot lets
  // a later snapshot withdraw an invitation only when a controller is pinned.
  TRY(v2::authorize_roster(db, control.group_id, control.epoch, control.author_keys));
  TRY(messenger_store::put_blob(db, keys::controller(control.group_id),
                                base::as_bytes(control.controller)));
  return base::ok();
}

using RowKey = std::tuple<std::string_view, std::string_view, std::string_view>;
// The key holds views into the member's strings, so a set built from these keys must not be used
// after its members are changed or destroyed.
RowKey row_key(const Member& m) { return {m.member_id, m.member_mailbox, m.role}; }
std::set<RowKey> row_set(std::span<const Member> rows) {
  std::set<RowKey> set;
  for (const auto& m : rows) set.insert(row_key(m));
  return set;
}

}  // namespace

namespace keys {
std::string owner(std::string_view group_id) { return prefixed("group_owner:", group_id); }
std::string owner_contact(std::string_view group_id) {
  return prefixed("group_owner_contact:", group_id);
}
}  // namespace keys

messaging::Result<SnapshotOutcome> handle_group_snapshot(EncryptedDb& db, base::ByteView payload,
                                                         std::string_view own_mailbox,
                                                         std::string_view sender) {
  // The size is tested first because taking the first kTagSize bytes of a shorter payload is not
  // allowed.
  if (payload.size() < kTagSize || base::as_text(payload.first(kTagSize)) != kSnapshotTag)
    return base::fail(MessagingError::Kind::Crypto);
  auto read = read_record<GroupCtrl>(payload.subspan(kTagSize));
  if (!read) return base::fail(MessagingError::Kind::Crypto);
  const GroupCtrl& control = *read;
  // This has to come before the author key lookup below, whose at() relies on an entry for each
  // member's mailbox.
  if (!roster_form_holds(control))
    return base::fail(MessagingError::group_protocol(kSnapshotLacksAuthorKeys));
  const Member* owner = first_owner(control.members);
  if (!owner) return base::fail(MessagingError::Kind::Crypto);
  // Without a key that ties the sender to the controller nothing is written, so the same snapshot
  // can be delivered again once that key is known.
  auto delivering = v2::control_sender(db, sender, control.controller);
  if (!delivering) return SnapshotOutcome::AwaitsSignerKey;
  // A group with no pin yet passes; accept_roster sets the pin that later snapshots are compared
  // with.
  auto pinned = TRY(messenger_store::read_blob(db, keys::controller(control.group_id)));
  if (pinned && base::as_text(*pinned) != control.controller)
    return base::fail(MessagingError::group_protocol(kControllerMismatch));
  // The snapshot names its own controller, so its signature alone would not show that the owner's
  // device sent it. The delivering key must therefore also be listed among the owner's author
  // keys.
  const auto& owner_keys = control.author_keys.at(owner->member_mailbox);
  if (std::find(owner_keys.begin(), owner_keys.end(), *delivering) == owner_keys.end())
    return base::fail(MessagingError::group_protocol(kSnapshotFromAnotherChannel));
  if (!messenger_crypto::verify_identity_signature(control.controller, v2::control_bytes(control),
                                                   control.signature))
    return base::fail(MessagingError::Kind::Crypto);

  messenger_store::TxScope tx = TRY(db.immediate_tx());
  // For the profile's own devices the mailbox is this profile's own and is written each time; for
  // another contact the owner's mailbox fills a gap only, and a stored one is kept.
  if (sender == v2::kSelfDevices)
    TRY(messenger_store::put_blob(db, keys::contact_mailbox(sender), base::as_bytes(own_mailbox)));
  if (!TRY(messenger_store::read_blob(db, keys::contact_mailbox(sender))))
    TRY(messenger_store::put_blob(db, keys::contact_mailbox(sender),
                                  base::as_bytes(owner->member_mailbox)));
  const auto groups = TRY(messenger_store::list_groups(db));
  const bool has_group_row = std::any_of(groups.begin(), groups.end(), [&](const auto& group) {
    return group.group_id == control.group_id;
  });
  // The controlling device this group is known by no longer lists this profile: what it offered
  // before is withdrawn. One known by no device yet may be anyone's, and withdraws nothing.
  if (pinned && !own_row(control, own_mailbox))
    TRY(withdraw_group_invite(db, control.group_id, control.epoch));
  SnapshotOutcome outcome = SnapshotOutcome::Unchanged;
  // An invitation takes precedence over applying, so a profile that left or was removed keeps its
  // present rows until it accepts. When the record is refused, for instance because this epoch was
  // declined, the outcome stays Unchanged and the roster is not touched.
  if (TRY(invites_this_profile(db, control, own_mailbox, has_group_row))) {
    const PendingGroupInvite invite{control.group_id, control.name,  control.owner_id,
                                    control.members,  control.epoch, std::string(sender)};
    if (TRY(record_pending_group_invite(db, invite))) {
      TRY(accept_roster(db, control));
      outcome = SnapshotOutcome::InviteRecorded;
    }
  } else if (has_group_row) {
    const SnapshotState state{control.group_id, control.name, control.owner_id, control.members,
                              control.epoch};
    if (TRY(apply_group_control_local_inner(db, state, own_mailbox, sender))) {
      TRY(accept_roster(db, control));
      outcome = SnapshotOutcome::Applied;
    }
  }
  // An Unchanged outcome is committed too, because the contact's mailbox or a withdrawal may have
  // been written above.
  TRY(tx.commit());
  return outcome;
}

// Returns false when the snapshot does not apply and an error when a step fails. The false returns
// all come before the group's row and members are touched, so a caller may commit after one.
messaging::Result<bool> apply_group_control_local_inner(EncryptedDb& db, const SnapshotState& state,
                                                        std::string_view own_mailbox,
                                                        std::string_view sender) {
  if (state.members.size() > kMaxGroupMembers) return false;
  if (removal::epoch(db, state.group_id).value_or(0) >= state.epoch) return false;
  // This is why accept_group_invite_local clears the left mark before it calls here.
  if (has_left_group(db, state.group_id)) return false;
  const Member* owner = first_owner(state.members);
  if (!owner) return false;
  // Ownership of the mailbox is checked before the pins, because owner_pins_agree writes them on
  // first sight.
  if (!TRY(v2::origin_owns_mailbox(db, own_mailbox, sender, owner->member_mailbox))) return false;
  if (!owner_pins_agree(db, state.group_id, owner->member_mailbox, sender)) return false;

  const auto groups = TRY(messenger_store::list_groups(db));
  auto row = std::find_if(groups.begin(), groups.end(),
                          [&](const auto& group) { return group.group_id == state.group_id; });
  // create_group also runs for a group that already has a row, to bring in its new name and owner;
  // passing the old creation time keeps that unchanged.
  const int64_t created_at = row != groups.end() ? row->created_at : int64_t(now_ms());
  TRY(messenger_store::create_group(db, state.group_id, state.name, state.owner_id, created_at));

  // Read before any member changes, since the departures and the waiting proposal below are worked
  // out from the old rows.
  const std::vector<Member> previous = TRY(member_rows(db, state.group_id));
  for (const auto& old : previous) {
    // Members are matched by id, not mailbox: when "a" moves from "mb-a" to "mb-a2" it stays, its
    // row is rewritten below and no sender chain is deleted.
    const bool stays = std::any_of(state.members.begin(), state.members.end(),
                                   [&](const Member& m) { return m.member_id == old.member_id; });
    if (stays) continue;
    TRY(messenger_store::remove_group_member(db, state.group_id, old.member_id));
    TRY(messenger_store::delete_group_sender_chain(db, state.group_id, old.member_mailbox));
  }
  for (const auto& m : state.members)
    TRY(messenger_store::add_group_member(db, state.group_id, m.member_id, m.member_mailbox,
                                          m.role));
  TRY(removal::note_departures(db, state.group_id, previous, state.members, own_mailbox));
  // Must follow the loop above, which deletes this profile's own chain when the snapshot leaves it
  // out.
  TRY(v2::rekey_self(db, state.group_id, own_mailbox));
  // From here on the same snapshot fails the epoch check at the top, so a repeated delivery
  // changes nothing.
  TRY(messenger_store::put_blob(db, keys::epoch(state.group_id), epoch_value(state.epoch)));
  TRY(messenger_store::put_blob(db, keys::rekey_pending(state.group_id),
                                base::as_bytes(kRekeyPending)));
  // Comes after create_group because a proposal that is kept takes its new name and owner from the
  // stored group.
  TRY(removal::carry_pending_removal(db, state.group_id, previous, state.members, state.epoch,
                                     own_mailbox));
  return true;
}

// For callers without a transaction; the handlers in this namespace that already hold one call the
// inner function directly.
messaging::Result<bool> apply_group_control_local(EncryptedDb& db, const SnapshotState& state,
                                                  std::string_view own_mailbox,
                                                  std::string_view sender) {
  messenger_store::TxScope tx = TRY(db.immediate_tx());
  const bool applied = TRY(apply_group_control_local_inner(db, state, own_mailbox, sender));
  TRY(tx.commit());
  return applied;
}

messaging::Result<std::optional<PendingGroupInvite>> accept_group_invite_local(
    EncryptedDb& db, std::string_view group_id, std::string_view own_mailbox) {
  messenger_store::TxScope tx = TRY(db.immediate_tx());
  auto invites = load_pending_invites(db);
  auto found = std::find_if(invites.begin(), invites.end(), [&](const PendingGroupInvite& invite) {
    return invite.group_id == group_id;
  });
  // Nothing waiting is an empty result and not an error, which is also what a withdrawn invitation
  // gives.
  if (found == invites.end()) return std::optional<PendingGroupInvite>();
  // Moved out before the erase, which invalidates the iterator.
  PendingGroupInvite invite = std::move(*found);
  invites.erase(found);
  clear_left_group(db, group_id);
  const SnapshotState state{invite.group_id, invite.name, invite.owner_id, invite.members,
                            invite.epoch};
  // A snapshot that no longer applies rolls the cleared left mark back with it: the invite
  // stays offered, and no group appears that holds no one.
  if (!TRY(apply_group_control_local_inner(db, state, own_mailbox, invite.sender)))
    return base::fail(MessagingError::group_protocol(kInviteDoesNotApply));
  // No declined mark is needed: the epoch just applied already keeps this snapshot from being
  // offered again.
  TRY(save_pending_invites(db, invites));
  TRY(tx.commit());
  return std::optional<PendingGroupInvite>(std::move(invite));
}

namespace removal {

// A proposal is the full member list without the member to remove, so a new epoch or name makes it
// outdated. It is rebuilt when the snapshot left the rows as they were, and cleared otherwise.
// With rows a, m, o and a proposal of a, o the target is m: a rename to epoch 4 requeues a, o
// under the new name and epoch, while a snapshot that itself drops m clears it.
messaging::Result<void> carry_pending_removal(EncryptedDb& db, std::string_view group_id,
                                              std::span<const Member> previous,
                                              std::span<const Member> current, uint64_t epoch,
                                              std::string_view own_mailbox) {
  auto waiting = TRY(pending(db, group_id));
  // A waiting snapshot is not a proposal and stays queued as it is.
  if (!waiting || !waiting->proposal) return base::ok();
  GroupCtrl proposal = std::move(*waiting);
  const std::set<RowKey> proposed = row_set(proposal.members);
  std::vector<Member> targets;
  for (const auto& row : previous) {
    if (!proposed.contains(row_key(row))) targets.push_back(row);
  }
  const bool still_admin = has_row(current, own_mailbox, kAdminRole);
  const std::set<RowKey> now = row_set(current);
  // Rows are compared as sets of id, mailbox and role, so their order does not matter but a
  // changed role or mailbox drops the proposal. Losing the admin role drops it as well.
  const bool rebase = row_set(previous) == now && targets.size() == 1 &&
                      now.contains(row_key(targets.front())) && still_admin;
  if (!rebase) return clear(db, group_id);
  const GroupMeta meta = TRY(group_meta(db, group_id));
  // The views in `proposed` end here, so it must not be read below; `targets` holds copies and
  // remains usable.
  proposal.members.clear();
  for (const auto& m : current) {
    if (!(m == targets.front())) proposal.members.push_back(m);
  }
  proposal.name = meta.name;
  proposal.owner_id = meta.owner_id;
  proposal.epoch = epoch;
  proposal.controller = TRY(controller(db, group_id));
  return queue(db, proposal);
}

}  // namespace removal

}  // namespace messenger_app::groups
