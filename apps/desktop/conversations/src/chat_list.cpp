#include "app_lib/conversations/chat_list.h"

#include <algorithm>
#include <map>

#include "app_lib/app_state.h"
#include "app_lib/conversations/previews.h"
#include "app_lib/page_refusal.h"
#include "base/encoding.h"
#include "base/utf8.h"
#include "blocking_pool.h"
#include "chat_blobs.h"
#include "messenger_app/face/contacts.h"
#include "messenger_app/face/groups.h"
#include "messenger_app/face/profile_store.h"
#include "messenger_app/face/texts.h"
#include "messenger_store/chats.h"
#include "messenger_store/contacts.h"
#include "messenger_store/groups.h"
#include "messenger_store/kv.h"
#include "messenger_store/staging.h"

namespace app_lib {
namespace {

namespace store = messenger_store;

constexpr std::string_view kOutgoingPrefix = "Вы: ";
constexpr std::string_view kReadPrefix = "read:";
constexpr std::string_view kAvatarPrefix = "cprof_img:";

std::string read_key(std::string_view chat_id) { return chat_key(kReadPrefix, chat_id); }

void fill_preview(ChatThread& row, const store::ChatMessageRow& newest,
                  const std::optional<base::Secret<32>>& history_key) {
  row.last_message_at = newest.timestamp_bucket;
  if (!history_key) return;
  auto plain = messenger_app::messaging::decrypt_history(*history_key, newest.encrypted_body_blob);
  if (!plain) return;
  const std::string body = base::lossy_utf8(base::as_text(plain->view()));
  const bool outgoing = newest.direction == "out";
  auto [kind, preview_body] = preview_parts(body);
  row.preview =
      std::string(outgoing ? kOutgoingPrefix : "") + first_chars(preview_text(body), kPreviewChars);
  row.preview_kind = kind;
  row.preview_body = first_chars(preview_body, kPreviewChars);
  row.preview_out = outgoing;
}

// What the rows show, read for all threads at once: each kind in one statement (the blobs of
// each kind by one walk over its keys), so that a pass costs the same per chat at two thousand
// chats as at fifty. A failed read leaves what it would have read empty, as it would for one
// row.
struct ListingReads {
  std::map<std::string, store::ChatMessageRow> newest;   // by chat id
  std::map<std::string, store::KeptUnread> kept_unread;  // by chat id
  std::map<std::string, base::Bytes> blobs;              // the read marks and avatars by key
  std::map<std::string, int64_t> keys_since;             // by chat id
  messenger_app::face::ContactNameBook names;
  std::optional<messenger_app::face::MailboxOwners> known_owners;  // when a request is listed
};

ListingReads read_listing(messenger_app::face::Contacts& contacts, messenger_app::face::Profile& db,
                          bool requests_listed) {
  ListingReads reads{.newest = store::last_messages_of_threads(store_of(db)).value_or({}),
                     .kept_unread = store::kept_unread_counts(store_of(db)).value_or({}),
                     .blobs = store::blobs_with_prefix(store_of(db), kReadPrefix).value_or({}),
                     .keys_since = store::keys_learnt_after_chats_began(store_of(db)).value_or({}),
                     .names = contacts.contact_name_book(db)};
  reads.blobs.merge(store::blobs_with_prefix(store_of(db), kAvatarPrefix).value_or({}));
  if (requests_listed) reads.known_owners = contacts.mailbox_owners(db, false);
  return reads;
}

// Received messages after the read mark: the count the chat keeps when it keeps it from that
// mark; none for a chat that keeps none (it never received one); else counted.
int64_t unread_after(messenger_app::face::Profile& db, const ListingReads& reads,
                     const std::string& chat_id, int64_t mark) {
  auto kept = reads.kept_unread.find(chat_id);
  if (kept == reads.kept_unread.end()) return 0;
  if (kept->second.read_at == mark) return kept->second.unread;
  return store::count_inbound_after(store_of(db), chat_id, mark).value_or(0);
}

// For a contact request: the known contact (no request itself) whose mailbox the request's
// card gave; empty otherwise.
std::string contact_whose_mailbox_a_request_gives(const ListingReads& reads,
                                                  const ChatThread& row) {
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
  std::vector<messenger_app::face::GroupMemberAddress> members;
};

std::vector<GroupRoll> group_rolls(messenger_app::face::Groups& groups,
                                   messenger_app::face::Profile& db) {
  std::vector<GroupRoll> rolls;
  if (auto joined = store::list_groups(store_of(db))) {
    for (auto& group : *joined) {
      if (groups.has_left(db, group.group_id)) continue;
      GroupRoll roll{.name = std::move(group.name)};
      for (auto& member : store::list_group_members(store_of(db), group.group_id).value_or({}))
        roll.members.push_back({.member_id = std::move(member.member_id),
                                .mailbox = std::move(member.member_mailbox)});
      rolls.push_back(std::move(roll));
    }
  }
  for (auto& invite : groups.pending_invites(db))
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

ChatThread chat_row(Backend& backend, const ListingReads& reads, store::ChatThreadRow thread,
                    const std::optional<std::vector<GroupRoll>>& rolls) {
  ChatThread row{.chat_id = std::move(thread.chat_id),
                 .contact_id = std::move(thread.contact_id),
                 .trust_state = std::move(thread.trust_state),
                 .updated_at = thread.updated_at};
  if (auto newest = reads.newest.find(row.chat_id); newest != reads.newest.end())
    fill_preview(row, newest->second, backend.history_key);
  const int64_t mark =
      base::parse_signed_decimal(store::text_in(reads.blobs, read_key(row.chat_id))).value_or(0);
  row.unread = unread_after(*backend.db, reads, row.chat_id, mark);
  auto names = reads.names.names(row.contact_id);
  row.alias = std::move(names.alias);
  row.display_name = std::move(names.display_name);
  row.key_label = std::move(names.key_label);
  row.address = std::move(names.address);
  if (auto since = reads.keys_since.find(row.chat_id); since != reads.keys_since.end())
    row.key_since = since->second;
  row.avatar_img = store::text_in(reads.blobs, chat_key(kAvatarPrefix, row.chat_id));
  row.names_contact = contact_whose_mailbox_a_request_gives(reads, row);
  if (rolls && row.trust_state == store::kTrustPendingInbound)
    row.member_of = groups_listing(*rolls, row.contact_id, row.address);
  return row;
}

}  // namespace

base::Result<std::vector<ChatThread>, std::string> list_chats_in(Backend& backend) {
  if (!backend.db) return base::fail(std::string("locked"));
  auto threads = backend.face().texts().visible_chat_threads(*backend.db);
  if (!threads) return base::fail(messenger_app::messaging::debug(threads.error()));
  const bool requests_listed =
      std::ranges::any_of(*threads, [](const store::ChatThreadRow& thread) {
        return thread.trust_state == store::kTrustPendingInbound;
      });
  std::optional<std::vector<GroupRoll>> rolls;
  if (requests_listed) rolls = group_rolls(backend.face().groups(), *backend.db);
  const ListingReads reads = read_listing(backend.face().contacts(), *backend.db, requests_listed);
  std::vector<ChatThread> rows;
  rows.reserve(threads->size());
  for (auto& thread : *threads) rows.push_back(chat_row(backend, reads, std::move(thread), rolls));
  return rows;
}

base::Result<std::vector<ChatThread>, std::string> list_chats(const AppHandle& app) {
  return locked_on_blocking_pool(app, [](Backend& backend) { return list_chats_in(backend); });
}

base::Result<bool, std::string> mark_read_in(Backend& backend, std::string_view chat_id) {
  if (!backend.db) return base::fail(std::string("locked"));
  return worded(backend.face().texts().mark_read(*backend.db, chat_id));
}

base::Result<bool, std::string> mark_read(const AppHandle& app, std::string_view chat_id) {
  return locked_on_blocking_pool(
      app, [chat = std::string(chat_id)](Backend& backend) { return mark_read_in(backend, chat); });
}

base::Result<std::string, std::string> open_chat(AppState& state, std::string_view contact_id,
                                                 const std::optional<std::string>& mailbox) {
  auto backend = state.lock();
  if (!backend->db) return base::fail(std::string("locked"));
  messenger_app::face::Profile& db = *backend->db;
  const std::string_view box = mailbox ? base::trim(*mailbox) : std::string_view();
  std::string chat_id(contact_id);
  if (!box.empty())
    chat_id = backend->face().contacts().contact_for_mailbox(db, box, true).value_or(chat_id);

  if (auto opened = backend->face().texts().open_chat_thread(db, chat_id, box); !opened)
    return refuse(opened.error());
  return chat_id;
}

}  // namespace app_lib
