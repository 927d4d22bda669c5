// Sender-key groups: the group rows (`groups`), their rosters (`group_members`) and each
// member's current sender chain (`group_sender_chains`). The tables are written separately;
// each call is one statement on the handle's thread, inside the caller's transaction when one
// is open.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/secret.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_store {

struct GroupListItem {
  std::string group_id;
  std::string name;
  std::string owner_id;
  int64_t created_at = 0;

  bool operator==(const GroupListItem&) const = default;
};

struct GroupMemberItem {
  std::string member_id;
  std::string member_mailbox;
  std::string role;

  bool operator==(const GroupMemberItem&) const = default;
};

struct GroupSenderChain {
  base::SecretBytes chain_key;
  int64_t iteration = 0;
};

// Every group, newest first.
Result<std::vector<GroupListItem>> list_groups(EncryptedDb& db);
// Writes or replaces the group row; its members and chains are untouched.
Result<void> create_group(EncryptedDb& db, std::string_view group_id, std::string_view name,
                          std::string_view owner_id, int64_t created_at);
Result<void> rename_group(EncryptedDb& db, std::string_view group_id, std::string_view name);
// Adds the member, or replaces its mailbox and role.
Result<void> add_group_member(EncryptedDb& db, std::string_view group_id,
                              std::string_view member_id, std::string_view member_mailbox,
                              std::string_view role);
// Leaves the member's sender chain in place.
Result<void> remove_group_member(EncryptedDb& db, std::string_view group_id,
                                 std::string_view member_id);
Result<void> set_group_member_role(EncryptedDb& db, std::string_view group_id,
                                   std::string_view member_id, std::string_view role);
// The roster in byte order of the member ids.
Result<std::vector<GroupMemberItem>> list_group_members(EncryptedDb& db, std::string_view group_id);
// The member's chain; nothing as well when it cannot be read, which callers treat alike.
std::optional<GroupSenderChain> get_group_sender_chain(EncryptedDb& db, std::string_view group_id,
                                                       std::string_view member_id);
// The member's chain or nothing when there is none; a read that fails, or a row whose iteration
// is not an unsigned 32-bit number, is an error, so that no caller mistakes it for "no chain".
Result<std::optional<GroupSenderChain>> read_group_sender_chain(EncryptedDb& db,
                                                                std::string_view group_id,
                                                                std::string_view member_id);
Result<void> put_group_sender_chain(EncryptedDb& db, std::string_view group_id,
                                    std::string_view member_id, base::ByteView chain_key,
                                    int64_t iteration);
Result<void> delete_group_sender_chain(EncryptedDb& db, std::string_view group_id,
                                       std::string_view member_id);

}  // namespace messenger_store
