// The owner removing a member from an MLS group by its mailbox: the removal commit built and
// merged at once, and the commit queued for every remaining invitee. The removed member is sent
// nothing. Blocking functions on a borrowed profile database; the messaging worker's thread.
#pragma once

#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "messenger_app/mls/account.h"
#include "messenger_app/mls/outbox.h"
#include "messenger_store/encrypted_db.h"
#include "mls/group.h"

namespace messenger_app::mls {

inline constexpr std::string_view kOnlyOwnerRemoves =
    "только владелец группы может удалять участников";
inline constexpr std::string_view kMemberNotFound = "участник не найден в группе";

// Removes the first member whose credential identity is `mailbox`, byte for byte, from the group
// stored under `gid_hex`. The state, the metadata (the mailbox leaves `member_mailboxes` and
// `invited`) and one Commit item per remaining invitee, in `invited` order, are written in one
// transaction (the caller's when one is open): the items are already in the outbox when this
// returns, and the caller sends them by draining it. The returned list is what was queued.
Result<std::vector<OutgoingItem>> mls_remove_member(messenger_store::EncryptedDb& db,
                                                    std::string_view gid_hex,
                                                    std::string_view mailbox);

// The encoded commit removing the member at `leaf`, already merged: the group is at the next
// epoch. The group signs with the key pair filed in its provider.
Result<base::Bytes> remove_member(::mls::Group& group, uint32_t leaf);

}  // namespace messenger_app::mls
