/*
 * Removes a member from a group on the owner's side and queues the resulting commit for the
 * remaining invitees. The mailbox is matched to a leaf, the leaf is removed and the commit merged,
 * and then state, metadata and outbox are written in the transaction opened at the start.
 */
#include "messenger_app/mls/member_removal.h"

#include <algorithm>
#include <optional>
#include <string>

#include "messenger_app/mls/group_meta.h"
#include "messenger_app/mls/payloads.h"
#include "state_tx.h"

namespace messenger_app::mls {

// Merging moves only the in-memory group to its new epoch; the caller has to save the provider
// state afterwards.
Result<base::Bytes> remove_member(::mls::Group& group, uint32_t leaf) {
  auto output = group.remove_member(leaf);
  if (!output) return base::fail("remove_members: " + std::string(::mls::display(output.error())));
  if (auto merged = group.merge_pending_commit(); !merged) {
    return base::fail("merge remove: " + std::string(::mls::display(merged.error())));
  }
  // The layer hands the commit over encoded.
  return std::move(output->commit);
}

Result<std::vector<OutgoingItem>> mls_remove_member(messenger_store::EncryptedDb& db,
                                                    std::string_view gid_hex,
                                                    std::string_view mailbox) {
  // One transaction from the first read: the new epoch, the metadata without the member and the
  // commits owed to the others are kept together or not at all.
  auto tx = TRY(detail::StateTx::begin(db));
  ProviderState provider = TRY(load_account(db));
  TRY(ensure_identity(db, *provider, self_name(db)));
  MlsGroupMeta meta = load_meta(db, gid_hex);
  // An unknown group ends here as well, because load_meta returns an empty record whose is_owner
  // is false.
  if (!meta.is_owner) return base::fail(std::string(kOnlyOwnerRemoves));
  auto group = load_group(*provider, meta.gid);
  if (!group) return base::fail("group not found");
  std::optional<uint32_t> leaf;
  for (const ::mls::Member& member : group->members()) {
    // A member's credential identity is its mailbox name, so the two are compared as text; the
    // first match is taken.
    if (base::as_text(member.credential.identity) == mailbox) {
      leaf = member.leaf;
      break;
    }
  }
  if (!leaf) return base::fail(std::string(kMemberNotFound));
  const base::Bytes commit = TRY(remove_member(*group, *leaf));
  TRY(save_account(db, *provider));
  // Both lists are cleaned before the items are built, so the removed member is sent no commit.
  // Recipients come from meta.invited because member_mailboxes holds no contact ids.
  std::erase(meta.member_mailboxes, mailbox);
  std::erase_if(meta.invited,
                [&](const MlsInvitee& invitee) { return invitee.mailbox == mailbox; });
  TRY(save_meta(db, gid_hex, meta));
  const base::Bytes payload = ctrl_plaintext({MlsCtrl::Commit{meta.gid, commit}});
  std::vector<OutgoingItem> items;
  for (const MlsInvitee& invitee : meta.invited) {
    items.push_back({invitee.contact_id, invitee.mailbox, payload});
  }
  TRY(push_out(db, items));
  TRY(tx.commit());
  return items;
}

}  // namespace messenger_app::mls
