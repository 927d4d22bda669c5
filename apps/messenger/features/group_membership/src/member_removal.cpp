/*
 * Takes a member out of a group along two paths. An owner's request goes straight to commit_owner
 * as the next snapshot, while an admin's is queued as a proposal, which the owner's controlling
 * device receives through handle_group_proposal, checks against its own rows in accept_proposal
 * and commits the same way. Both paths do their checks and writes in one immediate transaction.
 * Separately, note_key_changed marks the rosters that list a contact whose key changed, for
 * refresh_roster to pick up later.
 */
#include "messenger_app/group_membership/member_removal.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "member_rows.h"
#include "messenger_app/group_membership/owner_snapshots.h"
#include "messenger_app/group_membership/pending_invites.h"
#include "messenger_app/groups/group_state.h"
#include "messenger_app/groups/roster_authorization.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_store/contacts.h"
#include "messenger_store/groups.h"
#include "messenger_store/kv.h"
#include "messenger_store/sessions.h"

namespace messenger_app::groups {

namespace removal {

namespace {

using messaging::MessagingError;
using messenger_store::EncryptedDb;

constexpr size_t kMailboxesPerQuery = 64;

bool contains_row(std::span<const Member> rows, const Member& row) {
  return std::find(rows.begin(), rows.end(), row) != rows.end();
}

// Whether the proposal holds against this device's view: the checks after the authentication
// of the proposing admin, who stands behind `sender_mailbox`.
messaging::Result<bool> proposal_holds(EncryptedDb& db, const GroupCtrl& proposal,
                                       std::span<const Member> rows,
                                       std::string_view sender_mailbox) {
  // A proposal must be built on exactly the epoch held here; one made before a later change could
  // otherwise undo it.
  if (proposal.epoch != TRY(epoch(db, proposal.group_id))) return false;
  const GroupMeta meta = TRY(group_meta(db, proposal.group_id));
  if (proposal.name != meta.name || proposal.owner_id != meta.owner_id ||
      rows.size() != proposal.members.size() + 1)
    return false;
  std::vector<Member> removed;
  // Rows are compared whole, so a changed role or mailbox counts as a removed row. With rows
  // {owner, a, b, c} and members {owner, a, b}, only c is missing and the proposal may hold; if b
  // also came with another role, b and c would both be missing and it fails.
  for (const auto& row : rows) {
    if (!contains_row(proposal.members, row)) removed.push_back(row);
  }
  // The proposing admin cannot be the one removed, just as request_member_removal refuses to
  // remove oneself.
  if (removed.size() != 1 || removed.front().role == kOwnerRole ||
      removed.front().member_mailbox == sender_mailbox)
    return false;
  return std::all_of(proposal.members.begin(), proposal.members.end(),
                     [&](const Member& m) { return contains_row(rows, m); });
}

// Mailbox → the first contact, in first-seen order, whose mailbox value is it; contacts still
// pending inbound count only while their primary session may send.
messaging::Result<std::map<std::string, std::string>> member_contacts(
    EncryptedDb& db, const std::set<std::string>& mailboxes) {
  std::map<std::string, std::string> owners;
  if (mailboxes.empty()) return owners;
  const auto contacts = TRY(messenger_store::list_crypto_contacts(db));
  // Values are fetched in batches, so 150 contacts take the ranges 0–64, 64–128 and 128–150. The
  // search stops between batches once every mailbox has an owner.
  for (size_t start = 0; start < contacts.size() && owners.size() < mailboxes.size();
       start += kMailboxesPerQuery) {
    const size_t end = std::min(contacts.size(), start + kMailboxesPerQuery);
    std::vector<std::string> batch;
    for (size_t i = start; i < end; ++i)
      batch.push_back(groups::keys::contact_mailbox(contacts[i].contact_id));
    const auto values = TRY(messenger_store::get_blobs(db, batch));
    for (size_t i = start; i < end; ++i) {
      auto value = values.find(batch[i - start]);
      if (value == values.end() || !base::valid_utf8(base::as_text(value->second))) continue;
      const std::string mailbox(base::trim(base::as_text(value->second)));
      if (!mailboxes.contains(mailbox) || owners.contains(mailbox)) continue;
      // Skipping such a contact leaves the mailbox open for a later contact that holds the same
      // value.
      if (contacts[i].trust_state == "PendingInbound" &&
          !TRY(messenger_store::crypto_session_send_allowed(db, contacts[i].contact_id,
                                                            messaging::kPrimarySlot)))
        continue;
      owners.emplace(mailbox, contacts[i].contact_id);
    }
  }
  return owners;
}

}  // namespace

messaging::Result<bool> request_member_removal(EncryptedDb& db, std::string_view group_id,
                                               std::string_view own_mailbox,
                                               std::string_view member_id) {
  messenger_store::TxScope tx = TRY(db.immediate_tx());
  const std::vector<Member> rows = TRY(member_rows(db, group_id));
  auto own = std::find_if(rows.begin(), rows.end(),
                          [&](const Member& m) { return m.member_mailbox == own_mailbox; });
  // The own row is found by mailbox and the target by member id; a device without a row in the
  // group is refused like a plain member.
  if (own == rows.end() || (own->role != kOwnerRole && own->role != kAdminRole))
    return base::fail(MessagingError::group_protocol(kRemovalNotAllowed));
  auto target = std::find_if(rows.begin(), rows.end(),
                             [&](const Member& m) { return m.member_id == member_id; });
  if (target == rows.end()) return base::fail(MessagingError::group_protocol(kMemberNotFound));
  if (target->role == kOwnerRole || target->member_mailbox == own_mailbox)
    return base::fail(MessagingError::group_protocol(kCannotRemoveOwnerOrSelf));
  if (TRY(pending(db, group_id)))
    return base::fail(MessagingError::group_protocol(kRemovalStillPending));
  GroupMeta meta = TRY(group_meta(db, group_id));
  const bool admin = own->role == kAdminRole;
  // The control carries the current epoch on both paths: commit_owner advances it itself, and a
  // proposal must match the owner's epoch to hold.
  GroupCtrl control{.controller = TRY(controller(db, group_id)),
                    .proposal = admin,
                    .group_id = std::string(group_id),
                    .name = std::move(meta.name),
                    .owner_id = std::move(meta.owner_id),
                    .epoch = TRY(epoch(db, group_id))};
  for (const auto& row : rows) {
    if (row.member_id != member_id) control.members.push_back(row);
  }
  // The admin's own rows stay as they are; the member leaves them only when the owner's snapshot
  // arrives and is applied.
  if (admin) {
    TRY(queue(db, control));
  } else {
    TRY(commit_owner(db, std::move(control), own_mailbox));
  }
  TRY(tx.commit());
  // True means that a proposal was queued, false that the removal is already committed here.
  return admin;
}

messaging::Result<ProposalOutcome> accept_proposal(EncryptedDb& db, GroupCtrl proposal,
                                                   std::string_view own_mailbox,
                                                   std::string_view sender) {
  messenger_store::TxScope tx = TRY(db.immediate_tx());
  // This refers into the proposal, so it must not be read after the proposal is moved into
  // commit_owner.
  const std::string& group_id = proposal.group_id;
  const std::string pinned = TRY(controller(db, group_id));
  // Only the device whose key is pinned as the group's controller may act; the owner's other
  // devices ignore the proposal.
  if (pinned != TRY(v2::own_identity(db)).public_key().ed25519_b64) return ProposalOutcome::Ignored;
  const std::vector<Member> rows = TRY(member_rows(db, group_id));
  if (!has_row(rows, own_mailbox, kOwnerRole)) return ProposalOutcome::Ignored;
  // The sender is first resolved to a mailbox, which must have an admin row, and then has to
  // authenticate as that very member. The role alone proves nothing about who sent the proposal.
  auto sender_mailbox = v2::authenticated_mailbox(db, group_id, sender);
  if (!sender_mailbox || !has_row(rows, *sender_mailbox, kAdminRole) ||
      !v2::authenticated_member(db, group_id, *sender_mailbox, sender))
    return ProposalOutcome::Ignored;
  if (!TRY(proposal_holds(db, proposal, rows, *sender_mailbox))) return ProposalOutcome::Ignored;
  // Checked after proposal_holds, so that only a proposal that is still valid is deferred; a stale
  // one is ignored even while another control waits.
  if (TRY(pending(db, group_id))) return ProposalOutcome::Deferred;
  auto committed = commit_owner(db, std::move(proposal), own_mailbox);
  if (!committed) {
    // Store failures go up to the caller, while a refusal by commit_owner becomes Ignored. Both
    // return before the commit, so nothing commit_owner had already written is kept.
    if (committed.error().kind == MessagingError::Kind::Store) return base::fail(committed.error());
    return ProposalOutcome::Ignored;
  }
  TRY(tx.commit());
  return ProposalOutcome::Accepted;
}

// A failed read counts as not pending, and so does a waiting owner snapshot, because only a
// proposal has the flag set.
bool removal_pending(EncryptedDb& db, std::string_view group_id) {
  auto waiting = pending(db, group_id);
  return waiting && *waiting && (*waiting)->proposal;
}

messaging::Result<void> note_key_changed(EncryptedDb& db, std::string_view contact_id) {
  const auto groups = TRY(messenger_store::list_groups(db));
  if (groups.empty()) return base::ok();
  auto stored = TRY(messenger_store::read_blob(db, groups::keys::contact_mailbox(contact_id)));
  std::optional<std::string> mailbox;
  if (stored && base::valid_utf8(base::as_text(*stored)))
    mailbox = std::string(base::trim(base::as_text(*stored)));

  // Candidate rows of all groups are gathered first, so that the contacts are read once for all of
  // them and not at all when no row matches.
  std::vector<std::pair<std::string, std::vector<Member>>> affected;
  std::set<std::string> mailboxes;
  for (const auto& group : groups) {
    std::vector<Member> kept;
    for (auto& row : TRY(member_rows(db, group.group_id))) {
      // A match by id or by mailbox is only a candidate, since a row's id and its mailbox may
      // point to different contacts.
      if (row.member_id == contact_id || (mailbox && base::trim(row.member_mailbox) == *mailbox))
        kept.push_back(std::move(row));
    }
    if (kept.empty()) continue;
    for (const auto& row : kept) mailboxes.insert(row.member_mailbox);
    affected.emplace_back(group.group_id, std::move(kept));
  }
  if (affected.empty()) return base::ok();
  const auto owners = TRY(member_contacts(db, mailboxes));
  for (const auto& [group_id, kept] : affected) {
    // The contact holding the mailbox decides, and the row's id counts only when no contact holds
    // it. A row with this contact's id whose mailbox belongs to another contact therefore does not
    // mark the group.
    const bool is_contact = std::any_of(kept.begin(), kept.end(), [&](const Member& row) {
      auto owner = owners.find(row.member_mailbox);
      return (owner != owners.end() ? owner->second : row.member_id) == contact_id;
    });
    if (is_contact)
      TRY(messenger_store::put_blob(db, keys::roster_stale(group_id),
                                    base::as_bytes(keys::kStaleMark)));
  }
  return base::ok();
}

}  // namespace removal

messaging::Result<removal::ProposalOutcome> handle_group_proposal(messenger_store::EncryptedDb& db,
                                                                  base::ByteView payload,
                                                                  std::string_view own_mailbox,
                                                                  std::string_view sender) {
  using removal::ProposalOutcome;
  // The size is tested first because first() needs at least kTagSize bytes. Only a payload without
  // the tag is NotProposal; a tagged one that is malformed is Ignored.
  if (payload.size() < kTagSize || base::as_text(payload.first(kTagSize)) != kProposalTag)
    return ProposalOutcome::NotProposal;
  auto proposal = read_record<GroupCtrl>(payload.subspan(kTagSize));
  // The member count is bounded before proposal_holds, which compares every row with every listed
  // member.
  if (!proposal || !proposal->proposal || proposal->members.size() > kMaxGroupMembers)
    return ProposalOutcome::Ignored;
  return removal::accept_proposal(db, std::move(*proposal), own_mailbox, sender);
}

}  // namespace messenger_app::groups
