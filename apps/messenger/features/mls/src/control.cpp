/*
 * Handles the control messages by which a group gains members and follows changes. A KpRequest is
 * answered with a fresh KeyPackage; the owner turns that into a Commit for the present members and
 * a Welcome for the new one; the receivers join or merge. mls_handle_ctrl loads the provider and
 * runs one handler inside one transaction, so MLS state, metadata and index change together or not
 * at all. Replies are returned as items for the caller to send.
 */
#include "messenger_app/mls/control.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/mls/app_messages.h"
#include "messenger_app/mls/group_creation.h"
#include "messenger_app/mls/group_meta.h"
#include "messenger_app/mls/member_add.h"
#include "mls/codec.h"
#include "mls/framing.h"
#include "state_tx.h"

namespace messenger_app::mls {

namespace {

using Ctrl = MlsCtrl;

Result<void> as_text(base::Result<void, MlsInputError> done) {
  if (!done) return base::fail(display(done.error()));
  return base::ok();
}

// The unanswered key packages made for one group, oldest first, kept in the provider map beside
// the key packages themselves, so that both are saved, restored and wiped together.
constexpr std::string_view kKeyPackagesOfGroup = "tavrin1/key_packages_of_group/";

base::Bytes key_packages_key(base::ByteView gid) {
  base::Bytes key = base::to_bytes(kKeyPackagesOfGroup);
  base::append(key, gid);
  return key;
}

// The stored value is the refs joined end to end without separators: with a 32-byte hash, 96 bytes
// are three refs, at 0, 32 and 64. A length that is no whole multiple reads as no refs.
std::vector<base::Bytes> key_packages_of(const ::mls::Provider& provider, base::ByteView gid) {
  std::vector<base::Bytes> refs;
  const std::optional<base::Bytes> stored = provider.read(key_packages_key(gid));
  if (!stored || stored->size() % ::mls::kHashSize != 0) return refs;
  for (size_t at = 0; at < stored->size(); at += ::mls::kHashSize) {
    refs.emplace_back(stored->begin() + at, stored->begin() + at + ::mls::kHashSize);
  }
  return refs;
}

// Files the key package just made for `gid`; the oldest beyond the bound lose their keys.
void keep_key_package(::mls::Provider& provider, base::ByteView gid, base::ByteView made) {
  std::vector<base::Bytes> refs = key_packages_of(provider, gid);
  refs.emplace_back(made.begin(), made.end());
  // The front is the oldest, since new refs go to the back. An invitee whose request is repeated
  // thus keeps its latest packages, and a Welcome made for a dropped one can no longer be opened.
  while (refs.size() > kKeyPackagesPerGroup) {
    ::mls::remove_key_package(provider, refs.front());
    refs.erase(refs.begin());
  }
  base::Bytes joined;
  for (const auto& ref : refs) base::append(joined, ref);
  provider.write(key_packages_key(gid), joined);
}

// After joining, the group's other key packages can never be used.
void drop_key_packages(::mls::Provider& provider, base::ByteView gid) {
  // The list must be read before its own entry is removed below, or the private keys it names
  // would stay in the provider.
  for (const auto& ref : key_packages_of(provider, gid)) ::mls::remove_key_package(provider, ref);
  provider.remove(key_packages_key(gid));
}

// Makes a key package for the requested group and returns it to the asking contact. Each repeated
// request makes another one, within the bound that keep_key_package holds.
Result<HandledCtrl> on_kp_request(messenger_store::EncryptedDb& db, ::mls::Provider& provider,
                                  const Ctrl::KpRequest& request, std::string_view contact_id,
                                  std::string_view contact_mailbox) {
  MlsIdentity identity = TRY(ensure_identity(db, provider, self_name(db)));
  base::Bytes kp = TRY(new_key_package(provider, identity));
  ::mls::Reader reader(kp);
  // Decoded again only to get its ref, the name under which the provider can later remove it.
  auto made = ::mls::KeyPackage::decode(reader);
  if (!made) return base::fail("kp decode: " + std::string(::mls::display(made.error())));
  keep_key_package(provider, request.gid, made->ref());
  TRY(save_account(db, provider));
  const std::string gid_hex = messaging::hex_token(request.gid);
  MlsGroupMeta meta = load_meta(db, gid_hex);
  // Only a group not yet known gets a record, so a repeated request cannot rename one. The record
  // lists the group before it is joined; its owner_mailbox stays empty until the Welcome, and
  // on_commit refuses commits until then.
  if (meta.gid.empty()) {
    meta.gid = request.gid;
    meta.name = request.name;
    TRY(save_meta(db, gid_hex, meta));
  }
  HandledCtrl handled;
  // `kp` may be moved only now, once the reader over its bytes is done.
  handled.items.push_back({std::string(contact_id), std::string(contact_mailbox),
                           ctrl_plaintext({Ctrl::KeyPackage{request.gid, std::move(kp)}})});
  return handled;
}

// The owner's side of adding a member. The checks run from the group's record to the sender to the
// key package, all before the group is touched; then the member is added, the state saved and the
// messages built.
Result<HandledCtrl> on_key_package(messenger_store::EncryptedDb& db, ::mls::Provider& provider,
                                   const Ctrl::KeyPackage& offered, std::string_view contact_id,
                                   std::string_view contact_mailbox) {
  const std::string gid_hex = messaging::hex_token(offered.gid);
  MlsGroupMeta meta = load_meta(db, gid_hex);
  // A missing record reads as empty, with is_owner false, so an unknown group is refused here too.
  if (!meta.is_owner) return base::fail("only the group owner may add members");
  const bool invited =
      !contact_mailbox.empty() &&
      std::any_of(meta.invited.begin(), meta.invited.end(), [&](const MlsInvitee& invitee) {
        // Both must match: the id ties the offer to the contact that sent it, the mailbox to the
        // credential tested below.
        return invitee.contact_id == contact_id && invitee.mailbox == contact_mailbox;
      });
  if (!invited) return base::fail("KeyPackage from a non-invited contact refused");
  auto key_package = validated_key_package(provider, offered.kp);
  if (!key_package) return base::fail(display(key_package.error()));
  const ::mls::Credential& credential = key_package->leaf_node.credential;
  if (credential.type != ::mls::kCredentialBasic) {
    return base::fail("KeyPackage must have a Basic mailbox credential");
  }
  // Ties the key to the invitee. Otherwise an invited contact could bring in a member under
  // another mailbox, and recipients_of would then address messages to it.
  if (base::as_text(credential.identity) != contact_mailbox) {
    return base::fail("KeyPackage credential does not match invited mailbox");
  }
  MlsIdentity identity = TRY(ensure_identity(db, provider, self_name(db)));
  auto group = load_group(provider, offered.gid);
  if (!group) return base::fail("group not found");
  auto added = add_validated_member(provider, identity, *group, *key_package);
  if (!added) return base::fail(display(added.error()));
  // The commit is already merged, so this stores the group at its next epoch.
  TRY(save_account(db, provider));

  HandledCtrl handled{std::string(kMemberJoinedNotice), {}};
  const base::Bytes commit = ctrl_plaintext({Ctrl::Commit{offered.gid, std::move(added->commit)}});
  // Runs before the new mailbox is listed, so the newcomer gets the Welcome and not the Commit
  // that added it. With members B and C and newcomer D: Commit to B, Commit to C, Welcome to D,
  // and then the list is B, C, D.
  for (const std::string& mailbox : meta.member_mailboxes) {
    auto invitee = std::find_if(meta.invited.begin(), meta.invited.end(),
                                [&](const MlsInvitee& i) { return i.mailbox == mailbox; });
    // Without an invitee entry there is no contact id to send through.
    if (invitee == meta.invited.end()) continue;
    handled.items.push_back({invitee->contact_id, invitee->mailbox, commit});
  }
  handled.items.push_back(
      {std::string(contact_id), std::string(contact_mailbox),
       ctrl_plaintext({Ctrl::Welcome{offered.gid, meta.name, std::move(added->welcome)}})});
  if (std::find(meta.member_mailboxes.begin(), meta.member_mailboxes.end(), contact_mailbox) ==
      meta.member_mailboxes.end()) {
    meta.member_mailboxes.emplace_back(contact_mailbox);
  }
  TRY(save_meta(db, gid_hex, meta));
  return handled;
}

// Joins the group a Welcome describes, using the private keys kept since on_kp_request, and
// records the sender as its owner. State and metadata are filed under the id of the joined group,
// not the one written in the control message.
Result<HandledCtrl> on_welcome(messenger_store::EncryptedDb& db, ::mls::Provider& provider,
                               const Ctrl::Welcome& welcome, std::string_view contact_mailbox) {
  TRY(as_text(ensure_welcome_header(welcome.welcome)));
  auto decoded = ::mls::MlsMessage::decode(welcome.welcome);
  if (!decoded)
    return base::fail("welcome decode: " + std::string(::mls::display(decoded.error())));
  if (decoded->wire_format() != ::mls::WireFormat::Welcome) return base::fail("not a welcome");
  // The tree comes from the Welcome's own group information; none is taken from elsewhere.
  auto group = ::mls::Group::join(provider, welcome.welcome, group_config());
  if (!group) return base::fail("staged welcome: " + std::string(::mls::display(group.error())));
  // Follows the join, which needs those private keys.
  drop_key_packages(provider, group->group_id());
  TRY(save_account(db, provider));
  const std::string gid_hex = messaging::hex_token(group->group_id());
  MlsGroupMeta meta = load_meta(db, gid_hex);
  // An empty name keeps the one that came with the KpRequest.
  if (!welcome.name.empty()) meta.name = welcome.name;
  meta.gid = group->group_id();
  meta.is_owner = false;
  // This is the mailbox on_commit later compares senders with; commits from others are refused.
  meta.owner_mailbox = std::string(contact_mailbox);
  TRY(save_meta(db, gid_hex, meta));
  return HandledCtrl{std::string(kJoinedNotice), {}};
}

Result<HandledCtrl> on_commit(messenger_store::EncryptedDb& db, ::mls::Provider& provider,
                              const Ctrl::Commit& commit, std::string_view contact_mailbox) {
  const MlsGroupMeta meta = load_meta(db, messaging::hex_token(commit.gid));
  // The empty test is needed by itself: a group not yet joined has no owner recorded, and an empty
  // contact mailbox would otherwise match it.
  if (meta.owner_mailbox.empty() || meta.owner_mailbox != contact_mailbox) {
    return base::fail("membership commit from a non-owner refused");
  }
  auto group = load_group(provider, commit.gid);
  if (!group) return base::fail("group not found");
  TRY(as_text(process_commit(provider, *group, commit.commit)));
  TRY(save_account(db, provider));
  return HandledCtrl{std::string(kMembershipUpdatedNotice), {}};
}

}  // namespace

// Merges a commit into the group in memory; the caller saves it. A message that turns out not to
// be a commit succeeds with nothing merged.
base::Result<void, MlsInputError> process_commit(::mls::Provider& provider, ::mls::Group& group,
                                                 base::ByteView commit) {
  ::mls::Received received = TRY(process_checked_message(provider, group, commit));
  auto* staged = std::get_if<::mls::StagedCommit>(&received);
  if (!staged) return base::ok();
  // Until this merge the group stays at its old epoch with its old members.
  if (auto merged = group.merge_staged_commit(std::move(*staged)); !merged) {
    return base::fail(
        MlsInputError::other("merge staged: " + std::string(::mls::display(merged.error()))));
  }
  return base::ok();
}

Result<HandledCtrl> mls_handle_ctrl(messenger_store::EncryptedDb& db, base::ByteView payload,
                                    std::string_view contact_id, std::string_view contact_mailbox) {
  std::optional<MlsCtrl> ctrl = parse_ctrl(payload);
  if (!ctrl) return base::fail("not an MLS control");
  // Opened before the account is loaded, so that no other writer can change the state between this
  // read and the handler's save. The handlers' own saves join it.
  auto tx = TRY(detail::StateTx::begin(db));
  ProviderState provider = TRY(load_account(db));
  auto arm = [&](const auto& control) -> Result<HandledCtrl> {
    using Kind = std::decay_t<decltype(control)>;
    if constexpr (std::is_same_v<Kind, Ctrl::KpRequest>) {
      return on_kp_request(db, *provider, control, contact_id, contact_mailbox);
    } else if constexpr (std::is_same_v<Kind, Ctrl::KeyPackage>) {
      return on_key_package(db, *provider, control, contact_id, contact_mailbox);
    } else if constexpr (std::is_same_v<Kind, Ctrl::Welcome>) {
      return on_welcome(db, *provider, control, contact_mailbox);
    } else {
      // The last branch takes what the others did not, which is Commit; a new control kind needs
      // its own branch above.
      return on_commit(db, *provider, control, contact_mailbox);
    }
  };
  HandledCtrl handled = TRY(std::visit(arm, ctrl->value));
  // A handler's failure returns before this line, so its writes are not committed here. When the
  // caller had a transaction open, this does nothing and the caller's commit decides.
  TRY(tx.commit());
  return handled;
}

}  // namespace messenger_app::mls
