// Test stand-ins for the membership steps that the control handler runs (an invitee answering a
// key-package request, the owner adding the member it came from, the new member joining from
// the Welcome), built from this area's functions and the MLS layer, so that group tests can
// bring several real profiles into one group. Single-threaded test helpers.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/mls/account.h"
#include "messenger_app/mls/app_messages.h"
#include "messenger_app/mls/group_creation.h"
#include "messenger_app/mls/group_meta.h"
#include "messenger_app/mls/outbox.h"
#include "messenger_app/mls/payloads.h"
#include "messenger_store/encrypted_db.h"
#include "messenger_store/kv.h"

namespace messenger_app::mls::testing {

inline void set_own_mailbox(messenger_store::EncryptedDb& db, std::string_view mailbox) {
  MUST(messenger_store::put_blob(db, kOwnMailboxKey, base::as_bytes(mailbox)));
}

// The invitee's key package for a request, its private keys saved in the profile.
inline base::Bytes answer_kp_request(messenger_store::EncryptedDb& db) {
  ProviderState provider = MUST(load_account(db));
  MlsIdentity identity = MUST(ensure_identity(db, *provider, self_name(db)));
  base::Bytes kp = MUST(new_key_package(*provider, identity));
  MUST(save_account(db, *provider));
  return kp;
}

struct Added {
  base::Bytes commit;  // for the members before the addition
  OutgoingItem welcome;
};

// The owner adds the key package's client as `invitee`: the commit merged, the state saved and
// the Welcome item queued in one transaction.
inline Added add_member(messenger_store::EncryptedDb& db, std::string_view gid_hex,
                        base::ByteView kp, const MlsInvitee& invitee) {
  ProviderState provider = MUST(load_account(db));
  MlsGroupMeta meta = load_meta(db, gid_hex);
  auto group = load_group(*provider, meta.gid);
  if (!group) base::fatal("add_member: group not found");
  auto key_package = validated_key_package(*provider, kp);
  if (!key_package) base::fatal("add_member: key package refused");
  auto output = MUST(group->add_member(*key_package, messaging::unix_now_secs()));
  MUST(group->merge_pending_commit());
  meta.member_mailboxes.push_back(invitee.mailbox);
  Added added{output.commit,
              {invitee.contact_id, invitee.mailbox,
               ctrl_plaintext({MlsCtrl::Welcome{meta.gid, meta.name, *output.welcome}})}};
  auto tx = MUST(db.immediate_tx());
  MUST(save_account(db, *provider));
  MUST(save_meta(db, gid_hex, meta));
  MUST(push_out(db, {&added.welcome, 1}));
  MUST(tx.commit());
  return added;
}

// The invitee joins from a Welcome control sent from `owner_mailbox`.
inline void join_from_welcome(messenger_store::EncryptedDb& db, base::ByteView payload,
                              std::string_view owner_mailbox) {
  auto ctrl = parse_ctrl(payload);
  auto* welcome = ctrl ? std::get_if<MlsCtrl::Welcome>(&ctrl->value) : nullptr;
  if (!welcome || !ensure_welcome_header(welcome->welcome)) base::fatal("join: not a Welcome");
  ProviderState provider = MUST(load_account(db));
  MUST(::mls::Group::join(*provider, welcome->welcome));
  MlsGroupMeta meta{welcome->name, false, welcome->gid, {}, {}, std::string(owner_mailbox)};
  MUST(save_account(db, *provider));
  MUST(save_meta(db, messaging::hex_token(welcome->gid), meta));
}

// A member follows the owner's commit.
inline void apply_commit(messenger_store::EncryptedDb& db, base::ByteView gid,
                         base::ByteView commit) {
  ProviderState provider = MUST(load_account(db));
  auto group = load_group(*provider, gid);
  if (!group) base::fatal("apply_commit: group not found");
  auto received = process_checked_message(*provider, *group, commit);
  auto* staged = received ? std::get_if<::mls::StagedCommit>(&*received) : nullptr;
  if (!staged) base::fatal("apply_commit: not a commit");
  MUST(group->merge_staged_commit(std::move(*staged)));
  MUST(save_account(db, *provider));
}

}  // namespace messenger_app::mls::testing
