#include "chat_list.h"

#include <algorithm>
#include <map>
#include <optional>

#include "base/encoding.h"
#include "base/utf8.h"
#include "messenger_app/core/families.h"
#include "messenger_app/messaging/contact_trust.h"
#include "messenger_app/messaging/history.h"
#include "messenger_store/chats.h"
#include "messenger_store/contact_keys.h"
#include "messenger_store/groups.h"
#include "messenger_store/kv.h"
#include "messenger_store/message_keys.h"

namespace messenger_app::face {
// Named, not unnamed: the families' sources share one unity unit.
namespace chat_listing {

namespace store = messenger_store;

// What the rows show, read for all threads at once: each kind in one statement (the blobs of
// each kind by one walk over its keys), so that a pass costs the same per chat at two thousand
// chats as at fifty. A failed read leaves what it would have read empty, as it would for one
// row.
struct ListingReads {
  std::map<std::string, store::ChatMessageRow> newest;   // by chat id
  std::map<std::string, store::KeptUnread> kept_unread;  // by chat id
  std::map<std::string, base::Bytes> blobs;              // the read marks and avatars by key
  std::map<std::string, int64_t> keys_since;             // by chat id
  ContactNameBook names;
  std::optional<MailboxOwners> known_owners;  // when a request is listed
};

ListingReads read_listing(Profile& profile, bool requests_listed) {
  store::EncryptedDb& db = db_of(profile);
  ListingReads reads{
      .newest = store::last_messages_of_threads(db).value_or({}),
      .kept_unread = store::kept_unread_counts(db).value_or({}),
      .blobs = store::blobs_with_prefix(db, messenger_store::kReadMarkPrefix).value_or({}),
      .keys_since = store::keys_learnt_after_chats_began(db).value_or({}),
      .names = core_contacts().contact_name_book(profile)};
  reads.blobs.merge(store::blobs_with_prefix(db, store::kContactProfileImagePrefix).value_or({}));
  if (requests_listed) reads.known_owners = core_contacts().mailbox_owners(profile, false);
  return reads;
}

std::string chat_key(std::string_view prefix, std::string_view chat_id) {
  return std::string(prefix) + std::string(chat_id);
}

// The newest message's minute, and its body when it opens under the history key.
void fill_newest(ChatListEntry& row, const store::ChatMessageRow& newest,
                 const HistoryKey* history_key) {
  row.last_message_at = newest.timestamp_bucket;
  if (!history_key) return;
  auto plain = messaging::decrypt_history(*history_key, newest.encrypted_body_blob);
  if (!plain) return;
  row.newest_body = base::lossy_utf8(base::as_text(plain->view()));
  row.newest_out = newest.direction == "out";
}

// Received messages after the read mark: the count the chat keeps when it keeps it from that
// mark; none for a chat that keeps none (it never received one); else counted.
int64_t unread_after(Profile& profile, const ListingReads& reads, const std::string& chat_id,
                     int64_t mark) {
  auto kept = reads.kept_unread.find(chat_id);
  if (kept == reads.kept_unread.end()) return 0;
  if (kept->second.read_at == mark) return kept->second.unread;
  return store::count_inbound_after(db_of(profile), chat_id, mark).value_or(0);
}

// For a contact request: the known contact (no request itself) whose mailbox the request's
// card gave; empty otherwise.
std::string contact_whose_mailbox_a_request_gives(const ListingReads& reads,
                                                  const ChatListEntry& row) {
  if (row.trust_state != store::kTrustPendingInbound || !reads.known_owners) return {};
  const std::string stored = reads.names.reply_mailbox(row.contact_id);
  const std::string_view mailbox = base::trim(stored);
  if (mailbox.empty()) return {};
  return reads.known_owners->owner(mailbox).value_or(std::string());
}

// The groups of this profile, joined or offered, each with its members: whom a contact request
// may come from when a group is being joined, whose members write to each new member.
struct GroupRoll {
  std::string name;
  std::vector<GroupMemberAddress> members;
};

std::vector<GroupRoll> group_rolls(Profile& profile) {
  store::EncryptedDb& db = db_of(profile);
  Groups& groups = core_groups();
  std::vector<GroupRoll> rolls;
  if (auto joined = store::list_groups(db)) {
    for (auto& group : *joined) {
      if (groups.has_left(profile, group.group_id)) continue;
      GroupRoll roll{.name = std::move(group.name)};
      for (auto& member : store::list_group_members(db, group.group_id).value_or({}))
        roll.members.push_back({.member_id = std::move(member.member_id),
                                .mailbox = std::move(member.member_mailbox)});
      rolls.push_back(std::move(roll));
    }
  }
  for (auto& invite : groups.pending_invites(profile))
    rolls.push_back({.name = std::move(invite.name), .members = std::move(invite.members)});
  return rolls;
}

// The groups that list the request's sender: by its id, which a group owner who took the same
// person's request files them under, or by the mailbox its card gave.
std::vector<std::string> groups_listing(const std::vector<GroupRoll>& rolls,
                                        std::string_view contact_id, std::string_view mailbox) {
  std::vector<std::string> names;
  for (const GroupRoll& roll : rolls) {
    const bool listed = std::ranges::any_of(roll.members, [&](const auto& member) {
      return member.member_id == contact_id || (!mailbox.empty() && member.mailbox == mailbox);
    });
    if (listed && std::ranges::find(names, roll.name) == names.end()) names.push_back(roll.name);
  }
  return names;
}

ChatListEntry chat_row(Profile& profile, const HistoryKey* history_key, const ListingReads& reads,
                       store::ChatThreadRow thread,
                       const std::optional<std::vector<GroupRoll>>& rolls) {
  ChatListEntry row{.chat_id = std::move(thread.chat_id),
                    .contact_id = std::move(thread.contact_id),
                    .trust_state = std::move(thread.trust_state),
                    .updated_at = thread.updated_at};
  if (auto newest = reads.newest.find(row.chat_id); newest != reads.newest.end())
    fill_newest(row, newest->second, history_key);
  const int64_t mark =
      base::parse_signed_decimal(
          store::text_in(reads.blobs, chat_key(messenger_store::kReadMarkPrefix, row.chat_id)))
          .value_or(0);
  row.unread = unread_after(profile, reads, row.chat_id, mark);
  auto names = reads.names.names(row.contact_id);
  row.alias = std::move(names.alias);
  row.display_name = std::move(names.display_name);
  row.key_label = std::move(names.key_label);
  row.address = std::move(names.address);
  if (auto since = reads.keys_since.find(row.chat_id); since != reads.keys_since.end())
    row.key_since = since->second;
  row.avatar_img =
      store::text_in(reads.blobs, chat_key(store::kContactProfileImagePrefix, row.chat_id));
  row.names_contact = contact_whose_mailbox_a_request_gives(reads, row);
  if (rolls && row.trust_state == store::kTrustPendingInbound)
    row.member_of = groups_listing(*rolls, row.contact_id, row.address);
  return row;
}

}  // namespace chat_listing

messaging::Result<std::vector<ChatListEntry>> list_chat_entries(Profile& profile,
                                                                const HistoryKey* history_key) {
  using namespace chat_listing;
  auto threads = TRY(messaging::visible_chat_threads(db_of(profile)));
  const bool requests_listed = std::ranges::any_of(threads, [](const store::ChatThreadRow& thread) {
    return thread.trust_state == store::kTrustPendingInbound;
  });
  std::optional<std::vector<GroupRoll>> rolls;
  if (requests_listed) rolls = group_rolls(profile);
  const ListingReads reads = read_listing(profile, requests_listed);
  std::vector<ChatListEntry> rows;
  rows.reserve(threads.size());
  for (auto& thread : threads)
    rows.push_back(chat_row(profile, history_key, reads, std::move(thread), rolls));
  return rows;
}

}  // namespace messenger_app::face
