// The receiving end of the MLS control protocol: one decrypted control from a contact, applied
// to the profile's MLS state and group metadata. An invitee answers a key-package request and
// joins from a Welcome, the owner adds the invited member a key package came from, and a member
// follows the owner's commits. Nothing is sent here: the control items to go out are returned
// for the caller to queue in the outbox in its transaction. Blocking functions on a borrowed
// profile database, one control at a time; the thread that handles the profile's inbound mail.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_app/mls/account.h"
#include "messenger_app/mls/outbox.h"
#include "messenger_app/mls/payloads.h"
#include "messenger_store/encrypted_db.h"
#include "mls/group.h"

namespace messenger_app::mls {

inline constexpr std::string_view kJoinedNotice = "[mls: joined group]";
inline constexpr std::string_view kMemberJoinedNotice = "[mls: member joined]";
inline constexpr std::string_view kMembershipUpdatedNotice = "[mls: membership updated]";

// An invitee keeps at most this many unanswered key packages per group, the newest: enough for
// a few repeated requests, while the private keys of older ones do not pile up in the state.
inline constexpr size_t kKeyPackagesPerGroup = 4;

struct HandledCtrl {
  std::string notice;  // empty for a KpRequest
  std::vector<OutgoingItem> items;
};

// Applies the control from `contact_id`, whose stored mailbox is `contact_mailbox` (empty when
// none is stored). Every write goes into the caller's open transaction, or into one of its own:
// a failure leaves the state and the metadata as they were, and its text says why.
//   KpRequest: a fresh key package, answered to the sender; the group's name and id are
//     recorded unless known.
//   KeyPackage (owner): add_validated_member for an invited sender whose credential is its
//     mailbox; a Commit for every member already joined, then the Welcome.
//   Welcome: the group joined, its sender recorded as the owner, the group's other unanswered
//     key packages dropped.
//   Commit (member, from the owner only): process_commit.
Result<HandledCtrl> mls_handle_ctrl(messenger_store::EncryptedDb& db, base::ByteView payload,
                                    std::string_view contact_id, std::string_view contact_mailbox);

// Processes an MLS message of the group through process_checked_message and merges it when it
// is a commit; an application message or a proposal is passed over.
base::Result<void, MlsInputError> process_commit(::mls::Provider& provider, ::mls::Group& group,
                                                 base::ByteView commit);

}  // namespace messenger_app::mls
