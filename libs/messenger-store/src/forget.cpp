/*
 * Erases what the store holds about a contact, in one immediate transaction: its chats are
 * collected first, then their rows are deleted, and last the security_state keys that name the
 * contact or one of those chats. Both public functions run the same forget; whether it gets a
 * channel pointer decides if the contact row and sessions survive. An empty optional means the
 * required trust state didn't match and nothing was deleted.
 */
#include "messenger_store/forget.h"

#include <algorithm>
#include <vector>

#include "run.h"
#include "sqlite/transaction.h"

namespace messenger_store {

// A name counts only when bounded by ":" or the ends of the key. For the name "ab", the keys "ab",
// "ab:x", "x:ab" and "x:ab:y" match, but "x:abc" doesn't.
bool key_names_any(std::string_view key, std::span<const std::string> names) {
  for (const std::string& name : names) {
    // An empty name would match every key that starts or ends with ":" or holds "::".
    if (name.empty()) continue;
    if (key == name) return true;
    // The strict size test keeps both index reads inside the key: for "x:ab" and "ab" the second
    // looks at 4-2-1=1, the ":".
    if (key.size() > name.size()) {
      if (key.starts_with(name) && key[name.size()] == ':') return true;
      if (key.ends_with(name) && key[key.size() - name.size() - 1] == ':') return true;
    }
    if (key.find(":" + name + ":") != std::string_view::npos) return true;
  }
  return false;
}

namespace {

sqlite::Result<std::vector<std::string>> chats_of(sqlite::Connection& connection,
                                                  std::string_view contact_id) {
  std::vector<std::string> chat_ids;
  auto threads = TRY(connection.prepare("SELECT chat_id FROM chat_threads WHERE contact_id=?1"));
  TRY(threads.bind_text(1, contact_id));
  while (TRY(threads.step())) chat_ids.push_back(threads.column_text(0));
  // Older rows use the contact id as the chat id; unless another contact owns a chat of
  // that id, it is this contact's too.
  auto foreign = TRY(connection.prepare(
      "SELECT contact_id FROM chat_threads WHERE chat_id=?1 AND contact_id<>?1"));
  // A thread whose contact_id is NULL isn't foreign, since NULL<>?1 isn't true in SQL.
  TRY(foreign.bind_text(1, contact_id));
  if (!TRY(foreign.step()) &&
      std::find(chat_ids.begin(), chat_ids.end(), contact_id) == chat_ids.end()) {
    // Added even when no thread has this id, so messages filed under it without a thread row are
    // still found.
    chat_ids.emplace_back(contact_id);
  }
  return chat_ids;
}

bool has_any_prefix(std::string_view key, std::span<const std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](std::string_view prefix) { return key.starts_with(prefix); });
}

// Keys that name one of `names`, or whose value is exactly `contact_id`, but for those under
// one of `kept_prefixes`.
sqlite::Result<std::vector<std::string>> keys_naming(
    sqlite::Connection& connection, std::span<const std::string> names, std::string_view contact_id,
    std::span<const std::string_view> kept_prefixes) {
  // Keys are gathered here and deleted by the caller afterwards, so the table isn't changed under
  // the running scan.
  std::vector<std::string> keys;
  auto all = TRY(connection.prepare("SELECT key, value FROM security_state"));
  while (TRY(all.step())) {
    std::string key = all.column_text(0);
    // Tested first, so a kept prefix wins even over a value equal to the contact id.
    if (has_any_prefix(key, kept_prefixes)) continue;
    // SQLite hands out a number as its text when read as a blob; without this test the integer 42
    // would match a contact named "42".
    auto type = all.column_type(1);
    bool value_is_contact =
        (type == sqlite::ColumnType::Blob || type == sqlite::ColumnType::Text) &&
        base::as_text(all.column_blob(1)) == contact_id;
    if (value_is_contact || key_names_any(key, names)) keys.push_back(std::move(key));
  }
  return keys;
}

// With `channel`, the contact row and sessions stay and so do the keys under its prefixes.
Result<std::optional<ForgetReport>> forget(EncryptedDb& db, std::string_view contact_id,
                                           std::optional<std::string_view> required_trust_state,
                                           const std::span<const std::string_view>* channel) {
  sqlite::Connection& connection = db.connection();
  // Immediate, so that the trust check and the deletions see one state even while another
  // connection writes: a deferred read would be refused as stale once the other commits.
  auto transaction =
      TRY(sqlite::Transaction::begin(connection, sqlite::TransactionKind::Immediate));

  if (required_trust_state) {
    auto trust =
        TRY(connection.prepare("SELECT trust_state FROM crypto_contacts WHERE contact_id=?1"));
    TRY(trust.bind_text(1, contact_id));
    // A contact without a row fails the check too. When no state is required, a missing row stops
    // nothing and leftovers are still cleared.
    if (!TRY(trust.step()) || trust.column_text(0) != *required_trust_state) {
      TRY(transaction.rollback());
      return std::optional<ForgetReport>();
    }
  }

  ForgetReport report;
  // Must run before the chat_threads rows go, since they are what links the contact to its chat
  // ids, which the key search below needs as well.
  std::vector<std::string> chat_ids = TRY(chats_of(connection, contact_id));
  for (const std::string& chat_id : chat_ids) {
    report.chat_messages_deleted +=
        TRY(run_with_text(connection, "DELETE FROM chat_messages WHERE chat_id=?1", chat_id));
    TRY(run_with_text(connection, "DELETE FROM messages WHERE chat_id=?1", chat_id));
    TRY(run_with_text(connection, "DELETE FROM ratchet_sessions WHERE chat_id=?1", chat_id));
    TRY(run_with_text(connection, "DELETE FROM chats WHERE id=?1", chat_id));
  }
  // Goes by contact_id, so a thread that another contact owns is untouched even if its chat id
  // equals this contact's id.
  report.chat_threads_deleted +=
      TRY(run_with_text(connection, "DELETE FROM chat_threads WHERE contact_id=?1", contact_id));
  TRY(run_with_text(connection, "DELETE FROM chats WHERE contact_id=?1", contact_id));
  if (channel) {
    TRY(run_with_text(connection,
                      "UPDATE crypto_contacts SET wallet_address=NULL WHERE contact_id=?1",
                      contact_id));
    // What a deleted contact row's trigger takes along: messages staged but not yet shown.
    TRY(run_with_text(connection, "DELETE FROM inbound_pending WHERE contact_id=?1", contact_id));
  } else {
    report.sessions_deleted += TRY(
        run_with_text(connection, "DELETE FROM crypto_sessions WHERE contact_id=?1", contact_id));
    report.contacts_deleted += TRY(
        run_with_text(connection, "DELETE FROM crypto_contacts WHERE contact_id=?1", contact_id));
  }
  TRY(run_with_text(connection, "DELETE FROM contacts WHERE id=?1", contact_id));

  std::vector<std::string> names;
  // chats_of leaves the contact id out when another contact owns that chat, so it is added here; a
  // duplicate does no harm.
  names.emplace_back(contact_id);
  names.insert(names.end(), chat_ids.begin(), chat_ids.end());
  // Without a channel the prefix list is empty and no key is spared.
  std::vector<std::string> keys = TRY(keys_naming(
      connection, names, contact_id, channel ? *channel : std::span<const std::string_view>()));
  for (const std::string& key : keys) {
    report.keys_deleted +=
        TRY(run_with_text(connection, "DELETE FROM security_state WHERE key=?1", key));
  }

  TRY(transaction.commit());
  // The counts are returned only once the commit has succeeded; a failed one returns its error
  // instead.
  return std::optional<ForgetReport>(report);
}

}  // namespace

Result<std::optional<ForgetReport>> forget_contact(
    EncryptedDb& db, std::string_view contact_id,
    std::optional<std::string_view> required_trust_state) {
  return forget(db, contact_id, required_trust_state, nullptr);
}

Result<std::optional<ForgetReport>> forget_contact_keeping_channel(
    EncryptedDb& db, std::string_view contact_id, std::string_view required_trust_state,
    std::span<const std::string_view> channel_prefixes) {
  // The pointer, not the list's length, selects this mode: with no prefixes the contact row and
  // sessions still stay, but every key naming the contact goes.
  return forget(db, contact_id, required_trust_state, &channel_prefixes);
}

}  // namespace messenger_store
