/*
 * Keeps the group invitations that await an answer as one JSON list under a single key, so a
 * change loads the list, edits it and writes it back whole. Beside the list, a declined and a
 * withdrawn epoch per group outlive the invitation itself and stop an old snapshot from offering
 * it again. Declining opens its own transaction, while recording and withdrawing open none and run
 * inside the one handle_group_snapshot holds.
 */
#include "messenger_app/group_membership/pending_invites.h"

#include <algorithm>

#include "json/codec.h"
#include "messenger_app/groups/group_state.h"
#include "messenger_store/kv.h"

namespace messenger_app::groups {

namespace {

using messenger_store::EncryptedDb;
using Invites = std::vector<PendingGroupInvite>;

std::optional<Invites> parsed(base::ByteView stored) {
  auto invites = wire_json::from_json<Invites>(stored);
  if (!invites) return std::nullopt;
  return std::move(invites).value();
}

}  // namespace

// An absent list and one that does not parse both read as empty, so callers cannot tell the two
// apart.
Invites load_pending_invites(EncryptedDb& db) {
  auto stored = messenger_store::get_blob(db, kPendingInvitesKey);
  if (!stored) return {};
  return parsed(*stored).value_or(Invites{});
}

messaging::Result<void> save_pending_invites(EncryptedDb& db,
                                             std::span<const PendingGroupInvite> invites) {
  // Bytes that do not parse are copied to a second key first: the caller built its list from an
  // empty load, and the write below would destroy them.
  auto stored = TRY(messenger_store::read_blob(db, kPendingInvitesKey));
  if (stored && !stored->empty() && !parsed(*stored))
    TRY(messenger_store::put_blob(db, kUnreadablePendingInvitesKey, *stored));
  const Invites list(invites.begin(), invites.end());
  TRY(messenger_store::put_blob(db, kPendingInvitesKey, base::as_bytes(wire_json::to_json(list))));
  return base::ok();
}

Invites list_pending_group_invites(EncryptedDb& db) { return load_pending_invites(db); }

messaging::Result<bool> record_pending_group_invite(EncryptedDb& db,
                                                    const PendingGroupInvite& invite) {
  if (invite.members.size() > kMaxGroupMembers) return false;
  // Both marks are inclusive: after declining epoch 5, a snapshot of epoch 5 is refused and one of
  // epoch 6 is recorded.
  if (std::max(declined_epoch(db, invite.group_id), withdrawn_epoch(db, invite.group_id)) >=
      invite.epoch)
    return false;
  Invites invites = load_pending_invites(db);
  auto same = std::find_if(invites.begin(), invites.end(), [&](const PendingGroupInvite& pending) {
    return pending.group_id == invite.group_id;
  });
  if (same == invites.end()) {
    invites.push_back(invite);
  } else if (same->epoch < invite.epoch) {
    *same = invite;
  } else {
    return false;
  }
  TRY(save_pending_invites(db, invites));
  return true;
}

messaging::Result<void> decline_group_invite(EncryptedDb& db, std::string_view group_id) {
  messenger_store::TxScope tx = TRY(db.immediate_tx());
  Invites invites = load_pending_invites(db);
  uint64_t declined = declined_epoch(db, group_id);
  auto first = std::find_if(invites.begin(), invites.end(), [&](const PendingGroupInvite& pending) {
    return pending.group_id == group_id;
  });
  // Without a waiting invitation the earlier mark is written back unchanged, so declining never
  // lowers it.
  if (first != invites.end()) declined = std::max(declined, first->epoch);
  std::erase_if(invites,
                [&](const PendingGroupInvite& pending) { return pending.group_id == group_id; });
  TRY(save_pending_invites(db, invites));
  TRY(messenger_store::put_blob(db, keys::declined(group_id), epoch_value(declined)));
  TRY(tx.commit());
  return base::ok();
}

messaging::Result<bool> withdraw_group_invite(EncryptedDb& db, std::string_view group_id,
                                              uint64_t epoch) {
  Invites invites = load_pending_invites(db);
  const size_t erased = std::erase_if(invites, [&](const PendingGroupInvite& pending) {
    return pending.group_id == group_id && pending.epoch < epoch;
  });
  if (erased > 0) TRY(save_pending_invites(db, invites));
  // The mark only rises, and it is set even when nothing was erased.
  if (withdrawn_epoch(db, group_id) < epoch)
    TRY(messenger_store::put_blob(db, keys::withdrawn(group_id), epoch_value(epoch)));
  return erased > 0;
}

}  // namespace messenger_app::groups
