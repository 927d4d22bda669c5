// Forgetting one contact: its chats, messages, sessions and every key-value entry that names
// it, in one immediate transaction of its own; or everything of it but the channel its later
// messages come through. Runs on the handle's thread, outside any transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "messenger_store/encrypted_db.h"

namespace messenger_store {

// Rows deleted by forget_contact.
struct ForgetReport {
  uint64_t chat_threads_deleted = 0;
  uint64_t chat_messages_deleted = 0;
  uint64_t sessions_deleted = 0;
  uint64_t contacts_deleted = 0;
  uint64_t keys_deleted = 0;

  bool operator==(const ForgetReport&) const = default;
};

// Whether `key` holds one of the non-empty `names` as a whole ":"-separated segment: equal
// to it, or followed by ":", or preceded by ":", or both. Byte-exact.
bool key_names_any(std::string_view key, std::span<const std::string> names);

// Removes the contact and everything of it. With `required_trust_state`, only a contact
// whose trust state is exactly that is removed; otherwise nothing is changed and the result
// is nothing. Any failure rolls everything back and gives Db, so does an open transaction.
Result<std::optional<ForgetReport>> forget_contact(
    EncryptedDb& db, std::string_view contact_id,
    std::optional<std::string_view> required_trust_state = std::nullopt);

// forget_contact, but the contact's channel stays: its contact row (trust and identity, the
// wallet address cleared), its sessions, and the key-value entries that name it under one of
// `channel_prefixes`. What the person said and was called goes; what lets their next message
// open and be fetched stays.
Result<std::optional<ForgetReport>> forget_contact_keeping_channel(
    EncryptedDb& db, std::string_view contact_id, std::string_view required_trust_state,
    std::span<const std::string_view> channel_prefixes);

}  // namespace messenger_store
