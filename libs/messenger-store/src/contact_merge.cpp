#include "contact_merge.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/encoding.h"
#include "messenger_crypto/pinned_identity_blob.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/contact_keys.h"
#include "messenger_store/contacts.h"
#include "messenger_store/forget.h"
#include "run.h"

namespace messenger_store::contact_merge {
namespace {

using sqlite::Connection;
template <class T>
using Result = sqlite::Result<T>;
using Key = std::array<uint8_t, 32>;

struct Contact {
  std::string id;
  std::string curve;
  std::string trust;
};

// What becomes of each id that names a joined contact or one of its chats.
using Renames = std::vector<std::pair<std::string, std::string>>;

std::optional<Key> key_of_text(std::string_view text) {
  auto bytes = base::from_base64(text, base::Base64::StandardUnpadded);
  if (!bytes) bytes = base::from_base64(text, base::Base64::Standard);
  if (!bytes || bytes->size() != Key{}.size()) return std::nullopt;
  Key key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

Result<std::optional<base::Bytes>> read_entry(Connection& connection, std::string_view key) {
  auto statement = TRY(connection.prepare("SELECT value FROM security_state WHERE key=?1"));
  TRY(statement.bind_text(1, key));
  if (!TRY(statement.step())) return std::optional<base::Bytes>();
  return std::optional<base::Bytes>(statement.column_blob(0));
}

Result<void> write_entry(Connection& connection, std::string_view key, base::ByteView value) {
  auto statement =
      TRY(connection.prepare("INSERT OR REPLACE INTO security_state(key, value) VALUES (?1, ?2)"));
  TRY(statement.bind_text(1, key));
  TRY(statement.bind_blob(2, value));
  return statement.run();
}

Result<void> drop_entry(Connection& connection, std::string_view key) {
  TRY(run_with_text(connection, "DELETE FROM security_state WHERE key=?1", key));
  return base::ok();
}

std::string joined(std::string_view prefix, std::string_view id) {
  return std::string(prefix) + std::string(id);
}

// The more guarded of two trust texts wins: a block or a changed key outlives the join, and an
// answered request counts as accepted.
int guard_of(std::string_view trust) {
  if (trust == kTrustBlocked) return 4;
  if (trust == kTrustIdentityChanged) return 3;
  if (trust == kTrustVerified) return 2;
  if (trust == kTrustPendingInbound) return 0;
  return 1;
}

// The ":"-separated text with every segment that a rename names replaced.
std::string renamed(std::string_view text, const Renames& renames) {
  std::string out;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(':', start);
    std::string_view segment =
        text.substr(start, end == std::string_view::npos ? end : end - start);
    auto rename = std::find_if(renames.begin(), renames.end(),
                               [&](const auto& r) { return r.first == segment; });
    out += rename == renames.end() ? std::string(segment) : rename->second;
    if (end == std::string_view::npos) return out;
    out += ':';
    start = end + 1;
  }
}

Result<std::vector<std::string>> texts_of(Connection& connection, std::string_view sql,
                                          std::string_view bound) {
  auto statement = TRY(connection.prepare(sql));
  if (!bound.empty()) TRY(statement.bind_text(1, bound));
  std::vector<std::string> texts;
  while (TRY(statement.step())) texts.push_back(statement.column_text(0));
  return texts;
}

// Both contacts talked with the person over a pair root of their own. The person keeps one
// root for this profile: the one it held first when the other arrived, unless the identity
// key comparison of the root race made it take the newer one. The joined contact's root was
// there first, so the person's choice is read off the same comparison; the other root stays
// live for good, so that whatever the person kept is still listened on.
Result<void> join_pair_roots(Connection& connection, const Contact& from, const Contact& into,
                             const std::optional<Key>& own) {
  auto kept = TRY(read_entry(connection, joined(messenger_store::kPairRootPrefix, into.id)));
  auto other = TRY(read_entry(connection, joined(messenger_store::kPairRootPrefix, from.id)));
  if (!kept || !other || kept->size() != Key{}.size() || other->size() != Key{}.size() ||
      *kept == *other)
    return base::ok();
  const std::optional<Key> theirs = key_of_text(into.curve);
  if (own && theirs && std::memcmp(theirs->data(), own->data(), own->size()) > 0)
    std::swap(*kept, *other);
  const base::Bytes forever(8, 0xff);
  TRY(write_entry(connection, joined(messenger_store::kPairRootPrefix, into.id), *kept));
  TRY(write_entry(connection, joined(messenger_store::kPairRootLoserPrefix, into.id), *other));
  TRY(write_entry(connection, joined(messenger_store::kPairRootLoserUntilPrefix, into.id),
                  forever));
  for (std::string_view prefix :
       {messenger_store::kPairRootPrefix, messenger_store::kPairRootLoserPrefix,
        messenger_store::kPairRootLoserUntilPrefix})
    TRY(drop_entry(connection, joined(prefix, from.id)));
  return base::ok();
}

// Entries that name a joined id move to the survivor's name unless it has an entry of that
// name already, which it keeps. Values are left as they are: a contact met by its mailbox is
// named by it, so a value equal to a joined id is that mailbox, where messages still go.
Result<void> join_entries(Connection& connection, const Renames& renames) {
  std::vector<std::string> names;
  for (const auto& rename : renames) names.push_back(rename.first);
  std::vector<std::string> keys;
  for (const std::string& key : TRY(texts_of(connection, "SELECT key FROM security_state", "")))
    if (key_names_any(key, names)) keys.push_back(key);
  for (const std::string& key : keys) {
    const std::string target = renamed(key, renames);
    if (TRY(read_entry(connection, target))) {
      TRY(drop_entry(connection, key));
    } else {
      TRY(run_with_texts(connection, "UPDATE security_state SET key=?2 WHERE key=?1",
                         {key, target}));
    }
  }
  return base::ok();
}

// Moves everything of `from` to `into`, whose trust becomes the more guarded of the two.
Result<void> join(Connection& connection, const Contact& from, Contact& into,
                  const std::optional<Key>& own) {
  const std::string trust = guard_of(from.trust) > guard_of(into.trust) ? from.trust : into.trust;
  std::vector<std::string> from_chats =
      TRY(texts_of(connection,
                   "SELECT chat_id FROM chat_threads WHERE contact_id=?1 OR chat_id=?1 "
                   "ORDER BY created_at, rowid",
                   from.id));
  std::vector<std::string> into_chats = TRY(texts_of(
      connection, "SELECT chat_id FROM chat_threads WHERE contact_id=?1 ORDER BY created_at, rowid",
      into.id));
  Renames renames{{from.id, into.id}};
  if (into_chats.empty() && !from_chats.empty()) {
    // The joined contact's chat carries on under the survivor's id.
    const std::string chat = from_chats.front();
    TRY(run_with_texts(connection,
                       "UPDATE chat_threads SET chat_id=?2, contact_id=?2 WHERE chat_id=?1",
                       {chat, into.id}));
    TRY(run_with_texts(connection, "UPDATE chat_messages SET chat_id=?2 WHERE chat_id=?1",
                       {chat, into.id}));
    if (chat != from.id) renames.emplace_back(chat, into.id);
    into_chats.push_back(into.id);
    from_chats.erase(from_chats.begin());
  }
  const std::string into_chat = into_chats.empty() ? into.id : into_chats.front();

  for (const std::string& chat : from_chats) {
    if (chat != from.id) renames.emplace_back(chat, into_chat);
    // Rows keep their creation times and rowids, so the one history reads in the order its
    // messages were stored.
    TRY(run_with_texts(connection, "UPDATE chat_messages SET chat_id=?2 WHERE chat_id=?1",
                       {chat, into_chat}));
    TRY(run_with_texts(connection,
                       "UPDATE chat_threads SET updated_at=MAX(updated_at, (SELECT updated_at "
                       "FROM chat_threads WHERE chat_id=?1)) WHERE chat_id=?2",
                       {chat, into_chat}));
    TRY(run_with_text(connection, "DELETE FROM chat_threads WHERE chat_id=?1", chat));
  }
  TRY(run_with_texts(connection, "UPDATE chat_threads SET trust_state=?2 WHERE chat_id=?1",
                     {into_chat, trust}));
  // Rows of other kinds filed under the contact's id ("receipts:{contact}").
  for (const std::string& chat :
       TRY(texts_of(connection, "SELECT DISTINCT chat_id FROM chat_messages", ""))) {
    const std::string target = renamed(chat, renames);
    if (target != chat)
      TRY(run_with_texts(connection, "UPDATE chat_messages SET chat_id=?2 WHERE chat_id=?1",
                         {chat, target}));
  }

  TRY(run_with_texts(connection, "UPDATE crypto_sessions SET contact_id=?2 WHERE contact_id=?1",
                     {from.id, into.id}));
  TRY(run_with_texts(connection, "UPDATE inbound_pending SET contact_id=?2 WHERE contact_id=?1",
                     {from.id, into.id}));
  TRY(run_with_texts(
      connection,
      "UPDATE crypto_contacts SET trust_state=?3, "
      "wallet_address=COALESCE(wallet_address, (SELECT wallet_address FROM crypto_contacts "
      "WHERE contact_id=?1)), "
      "verified_at=COALESCE(verified_at, (SELECT verified_at FROM crypto_contacts "
      "WHERE contact_id=?1)), "
      "identity_changed_at=COALESCE(identity_changed_at, (SELECT identity_changed_at FROM "
      "crypto_contacts WHERE contact_id=?1)) WHERE contact_id=?2",
      {from.id, into.id, trust}));
  TRY(run_with_text(connection, "DELETE FROM crypto_contacts WHERE contact_id=?1", from.id));

  TRY(join_pair_roots(connection, from, into, own));
  TRY(join_entries(connection, renames));
  into.trust = trust;
  return base::ok();
}

}  // namespace

sqlite::Result<void> join_contacts_of_one_key(Connection& connection) {
  std::optional<Key> own;
  if (auto publication = TRY(read_entry(connection, messenger_store::kMyPrekeyPublicationKey)))
    if (auto curve = messenger_crypto::pinned_curve_from_blob(*publication))
      own = key_of_text(*curve);

  std::vector<Contact> contacts;
  {
    auto statement = TRY(connection.prepare(
        "SELECT contact_id, identity_public_blob, trust_state FROM crypto_contacts "
        "ORDER BY first_seen_at, rowid"));
    while (TRY(statement.step())) {
      auto curve = messenger_crypto::pinned_curve_from_blob(statement.column_blob(1));
      if (!curve) continue;
      contacts.push_back({statement.column_text(0), std::move(*curve), statement.column_text(2)});
    }
  }
  std::map<std::string, size_t> first_of_key;
  for (size_t i = 0; i < contacts.size(); ++i) {
    auto [first, fresh] = first_of_key.try_emplace(contacts[i].curve, i);
    if (!fresh) TRY(join(connection, contacts[i], contacts[first->second], own));
  }
  return base::ok();
}

}  // namespace messenger_store::contact_merge
