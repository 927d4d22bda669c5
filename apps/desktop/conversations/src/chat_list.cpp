/*
 * Builds the rows of the chat list, marks chats as read and opens chat threads over the profile
 * store. list_chats and mark_read run their "_in" counterparts on the blocking pool under the
 * AppState lock, while open_chat takes the lock itself on the calling thread. Without an open
 * store they answer "locked".
 */
#include "app_lib/conversations/chat_list.h"

#include "app_lib/app_state.h"
#include "app_lib/contacts/contact_mailbox.h"
#include "app_lib/conversations/previews.h"
#include "app_lib/page_refusal.h"
#include "base/utf8.h"
#include "blocking_pool.h"
#include "messenger_app/face/contacts.h"
#include "messenger_app/face/texts.h"

namespace app_lib {
namespace {

constexpr std::string_view kOutgoingPrefix = "Вы: ";

// Takes the entry by value and moves its strings out. newest_body is only read, so the reference
// to it below stays valid until the return.
ChatThread chat_row(messenger_app::face::ChatListEntry entry) {
  ChatThread row{.chat_id = std::move(entry.chat_id),
                 .contact_id = std::move(entry.contact_id),
                 .trust_state = std::move(entry.trust_state),
                 .updated_at = entry.updated_at,
                 .last_message_at = entry.last_message_at,
                 .unread = entry.unread,
                 .display_name = std::move(entry.display_name),
                 .avatar_img = std::move(entry.avatar_img),
                 .alias = std::move(entry.alias),
                 .key_label = std::move(entry.key_label),
                 .address = std::move(entry.address),
                 .key_since = entry.key_since,
                 .member_of = std::move(entry.member_of),
                 .names_contact = std::move(entry.names_contact)};
  // A chat with no newest message keeps the row's default preview fields.
  if (entry.newest_body) {
    const std::string& body = *entry.newest_body;
    auto [kind, preview_body] = preview_parts(body);
    // The prefix is added after the cut, so an outgoing preview can be four characters longer than
    // kPreviewChars. preview_body carries no prefix; preview_out tells the direction instead.
    row.preview = std::string(entry.newest_out ? kOutgoingPrefix : "") +
                  first_chars(preview_text(body), kPreviewChars);
    row.preview_kind = kind;
    row.preview_body = first_chars(preview_body, kPreviewChars);
    row.preview_out = entry.newest_out;
  }
  return row;
}

}  // namespace

base::Result<std::vector<ChatThread>, std::string> list_chats_in(Backend& backend) {
  if (!backend.db) return base::fail(std::string("locked"));
  // Points into the backend, so it holds only while the caller keeps the lock. Without a history
  // key the list is still requested, with null.
  const base::Secret<32>* history_key = backend.history_key ? &*backend.history_key : nullptr;
  auto entries = TRY(worded(backend.face().texts().list_chats(*backend.db, history_key)));
  std::vector<ChatThread> rows;
  rows.reserve(entries.size());
  for (auto& entry : entries) rows.push_back(chat_row(std::move(entry)));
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
  // The id is copied into the closure, which then does not rely on the caller's view.
  return locked_on_blocking_pool(
      app, [chat = std::string(chat_id)](Backend& backend) { return mark_read_in(backend, chat); });
}

base::Result<std::string, std::string> open_chat(AppState& state, std::string_view contact_id,
                                                 const std::optional<std::string>& mailbox) {
  auto backend = state.lock();
  if (!backend->db) return base::fail(std::string("locked"));
  messenger_app::face::Profile& db = *backend->db;
  // A missing mailbox and a blank one both become an empty box, which skips the own-mailbox check
  // and the contact lookup.
  const std::string_view box = mailbox ? base::trim(*mailbox) : std::string_view();
  // A chat with one's own mailbox would be a contact that is oneself, whose messages never
  // arrive as anyone's; the other roads of adding a contact refuse it alike.
  if (!box.empty() && is_self_mailbox(*backend, box)) return base::fail(std::string(kThatIsYou));
  std::string chat_id(contact_id);
  // A contact found for the mailbox takes precedence over contact_id: given "a" and a mailbox that
  // belongs to "b", the thread of "b" is opened. If none is found, contact_id stays.
  if (!box.empty())
    chat_id = backend->face().contacts().contact_for_mailbox(db, box, true).value_or(chat_id);

  if (auto opened = backend->face().texts().open_chat_thread(db, chat_id, box); !opened)
    return refuse(opened.error());
  // May differ from the contact_id passed in, so the caller has to go on with this id.
  return chat_id;
}

}  // namespace app_lib
