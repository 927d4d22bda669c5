// Removing a member: the owner's controlling device commits the shortened list as its next
// snapshot; an admin's device queues an unsigned removal proposal for the owner, whose
// controlling device accepts it only when it holds against its own view of the group. And the
// upkeep after a contact's identity key changed: every group it is a member of is marked
// roster-stale, so that the owner issues a snapshot with the new keys. Free functions on a
// borrowed profile database, on its thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/bytes.h"
#include "messenger_app/groups/payloads.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::groups {

namespace removal {

inline constexpr std::string_view kRemovalNotAllowed =
    "Удалять участников может владелец или администратор";
inline constexpr std::string_view kMemberNotFound = "Участник не найден";
inline constexpr std::string_view kCannotRemoveOwnerOrSelf = "Нельзя удалить владельца или себя";
inline constexpr std::string_view kRemovalStillPending =
    "Предыдущее изменение состава ещё ожидает рассылки или решения владельца";

enum class ProposalOutcome : uint8_t { Accepted = 0, Ignored = 1, Deferred = 2, NotProposal = 3 };

// True when a proposal now waits for the owner (an admin asked), false when the owner committed
// the removal; one immediate transaction, rolled back on every refusal.
messaging::Result<bool> request_member_removal(messenger_store::EncryptedDb& db,
                                               std::string_view group_id,
                                               std::string_view own_mailbox,
                                               std::string_view member_id);

// On the owner's controlling device: commits a proposal of an authenticated admin that removes
// exactly one non-owner row other than the admin's from the current epoch's rows. Ignored when
// it does not hold, Deferred while this device's own outbox is busy; only Accepted commits.
messaging::Result<ProposalOutcome> accept_proposal(messenger_store::EncryptedDb& db,
                                                   GroupCtrl proposal, std::string_view own_mailbox,
                                                   std::string_view sender);

// Whether a removal proposal of this device waits; false on any failure.
bool removal_pending(messenger_store::EncryptedDb& db, std::string_view group_id);

// Marks every group stale in which the contact is a member, by id or by its mailbox. Contacts'
// mailboxes are read 64 per query until every mailbox in question has its owner. Runs inside
// the caller's transaction.
messaging::Result<void> note_key_changed(messenger_store::EncryptedDb& db,
                                         std::string_view contact_id);

}  // namespace removal

// A "\0TGRPR2\0" payload handed to accept_proposal; NotProposal for any other tag, Ignored for
// a record that does not read, is no proposal or lists too many members.
messaging::Result<removal::ProposalOutcome> handle_group_proposal(messenger_store::EncryptedDb& db,
                                                                  base::ByteView payload,
                                                                  std::string_view own_mailbox,
                                                                  std::string_view sender);

}  // namespace messenger_app::groups
