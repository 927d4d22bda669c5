/*
 * Turns a list of message ids into two per-message answers from stored records: who the author is,
 * and whether the identity key recorded with the message disagrees with a pin. Both use one
 * batched read, and the second asks the first for the authors of just those ids that carry a key
 * record. Nothing here reports an error: an id whose record is absent, unreadable or malformed is
 * left out of the result.
 */
#include "messenger_app/groups/author_marks.h"

#include <utility>
#include <vector>

#include "base/utf8.h"
#include "json/codec.h"
#include "messenger_app/groups/group_state.h"
#include "messenger_store/kv.h"

namespace messenger_app::groups {
namespace {

// Reads one entry per id under `key_of(id)`; the map is keyed by message id.
template <class KeyOf>
std::map<std::string, base::Bytes> entries_by_message(messenger_store::EncryptedDb& db,
                                                      std::span<const std::string> message_ids,
                                                      KeyOf key_of) {
  std::vector<std::string> keys;
  keys.reserve(message_ids.size());
  std::map<std::string, std::string> message_of;  // key -> message id
  for (const auto& id : message_ids) {
    keys.push_back(key_of(id));
    // The store answers by key, so this map leads each key back to its message id; a repeated id
    // yields the same key and adds nothing.
    message_of.emplace(keys.back(), id);
  }
  std::map<std::string, base::Bytes> entries;
  auto found = messenger_store::get_blobs(db, keys);
  // A failed read looks the same to the caller as no records at all.
  if (!found) return entries;
  for (auto& [key, value] : *found) entries.emplace(message_of.at(key), std::move(value));
  return entries;
}

}  // namespace

std::map<std::string, std::string> group_message_authors(messenger_store::EncryptedDb& db,
                                                         std::span<const std::string> message_ids) {
  std::map<std::string, std::string> authors;
  for (auto& [id, value] : entries_by_message(db, message_ids, group_author_key)) {
    std::string_view author = base::as_text(value);
    if (author.empty() || !base::valid_utf8(author)) continue;
    authors.emplace(id, author);
  }
  return authors;
}

std::map<std::string, std::string> group_message_key_marks(
    messenger_store::EncryptedDb& db, std::span<const std::string> message_ids,
    const PinDisagrees& own_pin_disagrees) {
  std::map<std::string, std::string> marks;
  auto recorded = entries_by_message(db, message_ids, group_author_key_mark);
  if (recorded.empty()) return marks;
  std::vector<std::string> marked_ids;
  for (const auto& entry : recorded) marked_ids.push_back(entry.first);
  const auto authors = group_message_authors(db, marked_ids);

  std::map<std::pair<std::string, std::string>, bool> answers;  // (author, Ed25519 key)
  for (const auto& [id, value] : recorded) {
    auto author = authors.find(id);
    // The pin is looked up by author, so a key record without a readable author gives no mark.
    if (author == authors.end()) continue;
    auto key = wire_json::from_json<messenger_crypto::IdentityPublicKey>(base::as_text(value));
    if (!key) continue;
    auto pair = std::pair(author->second, key->ed25519_b64);
    auto answer = answers.find(pair);
    // Each pair is asked about once: ten messages of one author under one key cost a single call.
    if (answer == answers.end())
      answer = answers.emplace(std::move(pair), own_pin_disagrees(db, author->second, *key)).first;
    if (answer->second) marks.emplace(id, kUnconfirmedMark);
  }
  return marks;
}

}  // namespace messenger_app::groups
