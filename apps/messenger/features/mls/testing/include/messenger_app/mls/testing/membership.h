// Membership steps for group tests, run through the real control handler: the owner inviting a
// contact, a profile handling a control as the inbound dispatch does (applied and its items
// queued in one transaction), an invitee answering a key-package request, the owner adding the
// member a key package came from, and a member joining or following a commit. Single-threaded
// test helpers; a refused control stops the test program with its text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/mls/account.h"
#include "messenger_app/mls/app_messages.h"
#include "messenger_app/mls/control.h"
#include "messenger_app/mls/group_creation.h"
#include "messenger_app/mls/group_meta.h"
#include "messenger_app/mls/outbox.h"
#include "messenger_app/mls/payloads.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/encrypted_db.h"
#include "messenger_store/kv.h"

namespace messenger_app::mls::testing {

inline void set_own_mailbox(messenger_store::EncryptedDb& db, std::string_view mailbox) {
  MUST(messenger_store::put_blob(db, messenger_store::kOwnMailboxKey, base::as_bytes(mailbox)));
}

// The owner lists `invitee` in the group's invitations unless it is there.
inline void invite(messenger_store::EncryptedDb& db, std::string_view gid_hex,
                   const MlsInvitee& invitee) {
  MlsGroupMeta meta = load_meta(db, gid_hex);
  for (const MlsInvitee& known : meta.invited) {
    if (known == invitee) return;
  }
  meta.invited.push_back(invitee);
  MUST(save_meta(db, gid_hex, meta));
}

// The control as received from (`contact_id`, `mailbox`): applied and its items queued in one
// transaction; the items.
inline std::vector<OutgoingItem> handle_ctrl(messenger_store::EncryptedDb& db,
                                             base::ByteView payload, std::string_view contact_id,
                                             std::string_view mailbox) {
  auto tx = MUST(db.immediate_tx());
  auto handled = mls_handle_ctrl(db, payload, contact_id, mailbox);
  if (!handled) base::fatal((std::string("MLS control refused: ") + handled.error()).c_str());
  MUST(push_out(db, handled->items));
  MUST(tx.commit());
  return std::move(handled->items);
}

// The key package an invitee answers a request for the group `gid` with (its private keys kept
// in the profile), as it would be sent to the owner; nothing is queued.
inline base::Bytes answer_kp_request(messenger_store::EncryptedDb& db,
                                     base::ByteView gid = base::as_bytes("test group")) {
  const MlsCtrl request{MlsCtrl::KpRequest{{gid.begin(), gid.end()}, ""}};
  HandledCtrl handled = MUST(mls_handle_ctrl(db, ctrl_plaintext(request), "owner", ""));
  auto answer = parse_ctrl(handled.items.at(0).payload);
  return std::get<MlsCtrl::KeyPackage>(answer->value).kp;
}

struct Added {
  std::vector<OutgoingItem> commits;  // for the members before the addition
  OutgoingItem welcome;
};

// The owner invites `invitee` and handles its key package: the commit merged, the state saved
// and the items queued in one transaction.
inline Added add_member(messenger_store::EncryptedDb& db, std::string_view gid_hex,
                        base::ByteView kp, const MlsInvitee& invitee) {
  invite(db, gid_hex, invitee);
  const MlsGroupMeta meta = load_meta(db, gid_hex);
  auto items =
      handle_ctrl(db, ctrl_plaintext({MlsCtrl::KeyPackage{meta.gid, {kp.begin(), kp.end()}}}),
                  invitee.contact_id, invitee.mailbox);
  Added added{{items.begin(), items.end() - 1}, items.back()};
  return added;
}

// A control from the owner at `owner_mailbox` (a Welcome or a Commit) applied by a member.
inline void from_owner(messenger_store::EncryptedDb& db, base::ByteView payload,
                       std::string_view owner_mailbox) {
  handle_ctrl(db, payload, "owner", owner_mailbox);
}

}  // namespace messenger_app::mls::testing
