// Pending group invites: the owner snapshots of groups this profile has not joined (or has
// left), kept in "group_pending_invites_v1" as one JSON array, at most one invite per group,
// for the user to accept or decline. Declining raises "group_declined:{group_id}" so that no
// snapshot up to that epoch is offered again; the owner's snapshot that no longer lists this
// profile withdraws the invite and raises "group_invite_withdrawn:{group_id}" likewise, so
// that an invite it withdrew is not offered again when it arrives late. A stored list that
// does not parse reads as empty and is set aside under kUnreadablePendingInvitesKey before a
// save replaces it. Free functions on a borrowed profile database, on its thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "messenger_app/groups/payloads.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::groups {

inline constexpr std::string_view kPendingInvitesKey = "group_pending_invites_v1";
inline constexpr std::string_view kUnreadablePendingInvitesKey =
    "group_pending_invites_v1.unreadable";
// More members than this are never recorded or applied.
inline constexpr size_t kMaxGroupMembers = 1024;

// The stored list; empty when absent, unreadable or not the array.
std::vector<PendingGroupInvite> load_pending_invites(messenger_store::EncryptedDb& db);
// Writes the whole list compactly, after setting aside a stored value that does not parse.
messaging::Result<void> save_pending_invites(messenger_store::EncryptedDb& db,
                                             std::span<const PendingGroupInvite> invites);
std::vector<PendingGroupInvite> list_pending_group_invites(messenger_store::EncryptedDb& db);

// Records the snapshot as the group's invite unless it lists more than kMaxGroupMembers, its
// epoch is not above the declined one, the withdrawn one or the pending invite's; a newer one
// keeps the older one's place. True when recorded. Runs inside the caller's transaction.
messaging::Result<bool> record_pending_group_invite(messenger_store::EncryptedDb& db,
                                                    const PendingGroupInvite& invite);

// Removes the group's invites and raises its declined epoch to the first one's, in one
// immediate transaction.
messaging::Result<void> decline_group_invite(messenger_store::EncryptedDb& db,
                                             std::string_view group_id);

// The group's owner issued a snapshot at `epoch` that no longer lists this profile: an invite
// from before it is removed and the withdrawn epoch raised to it. True when an invite was
// removed. Runs inside the caller's transaction.
messaging::Result<bool> withdraw_group_invite(messenger_store::EncryptedDb& db,
                                              std::string_view group_id, uint64_t epoch);

}  // namespace messenger_app::groups
