/*
 * Keeps groups, their members and the members' sender chains in three tables of the encrypted
 * database. List functions step a query to its end and move the rows into a vector; writes whose
 * parameters are all text go through run_with_texts, and the others bind by hand. Sender chains
 * have one query, read_sender_chain, behind two readers that differ in how they report trouble.
 * The functions here open no transaction of their own, so several calls form one change only
 * inside a transaction of the caller.
 */
#include "messenger_store/groups.h"

#include <sqlcipher/sqlite3.h>

#include <cstdint>

#include "columns.h"
#include "run.h"

namespace messenger_store {

// Newest group first; groups with an equal created_at come in no fixed order. An empty table gives
// an empty vector, and a column that cannot be read fails the whole list rather than leaving one
// group out.
Result<std::vector<GroupListItem>> list_groups(EncryptedDb& db) {
  auto statement = TRY(db.connection().prepare(
      "SELECT group_id, name, owner_id, created_at FROM groups ORDER BY created_at DESC"));
  std::vector<GroupListItem> groups;
  while (TRY(statement.step())) {
    GroupListItem group;
    // Column numbers follow the SELECT list and start at 0, while bind parameters start at 1. A
    // change to the list must be carried over here.
    group.group_id = TRY(column::text(statement, 0));
    group.name = TRY(column::text(statement, 1));
    group.owner_id = TRY(column::text(statement, 2));
    group.created_at = TRY(column::integer(statement, 3));
    groups.push_back(std::move(group));
  }
  return groups;
}

// OR REPLACE deletes a row that collides on a unique key and inserts this one, so nothing of the
// old row is merged: name, owner and creation time all come from the latest call. Use rename_group
// to change the name alone.
Result<void> create_group(EncryptedDb& db, std::string_view group_id, std::string_view name,
                          std::string_view owner_id, int64_t created_at) {
  auto statement = TRY(
      db.connection().prepare("INSERT OR REPLACE INTO groups(group_id, name, owner_id, created_at) "
                              "VALUES (?1, ?2, ?3, ?4)"));
  TRY(statement.bind_text(1, group_id));
  TRY(statement.bind_text(2, name));
  TRY(statement.bind_text(3, owner_id));
  TRY(statement.bind_int64(4, created_at));
  TRY(statement.run());
  return base::ok();
}

// An UPDATE that matches no row is no error to SQLite, and the number of changed rows is not
// looked at here: success does not prove that the group exists. The texts are listed by parameter
// number, group_id as ?1, although ?2 stands first in the SQL.
Result<void> rename_group(EncryptedDb& db, std::string_view group_id, std::string_view name) {
  TRY(run_with_texts(db.connection(), "UPDATE groups SET name = ?2 WHERE group_id = ?1",
                     {group_id, name}));
  return base::ok();
}

// Takes the whole row: a colliding member row is replaced with its mailbox and role. To change the
// role and keep the mailbox, use set_group_member_role.
Result<void> add_group_member(EncryptedDb& db, std::string_view group_id,
                              std::string_view member_id, std::string_view member_mailbox,
                              std::string_view role) {
  TRY(run_with_texts(db.connection(),
                     "INSERT OR REPLACE INTO group_members(group_id, member_id, member_mailbox, "
                     "role) VALUES (?1, ?2, ?3, ?4)",
                     {group_id, member_id, member_mailbox, role}));
  return base::ok();
}

// The statement names group_members only. Rows of group_sender_chains have their own call,
// delete_group_sender_chain.
Result<void> remove_group_member(EncryptedDb& db, std::string_view group_id,
                                 std::string_view member_id) {
  TRY(run_with_texts(db.connection(),
                     "DELETE FROM group_members WHERE group_id = ?1 AND member_id = ?2",
                     {group_id, member_id}));
  return base::ok();
}

Result<void> set_group_member_role(EncryptedDb& db, std::string_view group_id,
                                   std::string_view member_id, std::string_view role) {
  TRY(run_with_texts(db.connection(),
                     "UPDATE group_members SET role = ?3 WHERE group_id = ?1 AND member_id = ?2",
                     {group_id, member_id, role}));
  return base::ok();
}

// Ordered by member_id, so the same members come back in the same order whenever they were added.
// A group without members and an unknown group both give an empty vector.
Result<std::vector<GroupMemberItem>> list_group_members(EncryptedDb& db,
                                                        std::string_view group_id) {
  auto statement = TRY(db.connection().prepare(
      "SELECT member_id, member_mailbox, role FROM group_members WHERE group_id = ?1 "
      "ORDER BY member_id"));
  TRY(statement.bind_text(1, group_id));
  std::vector<GroupMemberItem> members;
  while (TRY(statement.step())) {
    GroupMemberItem member;
    member.member_id = TRY(column::text(statement, 0));
    member.member_mailbox = TRY(column::text(statement, 1));
    member.role = TRY(column::text(statement, 2));
    members.push_back(std::move(member));
  }
  return members;
}

namespace {

// Keeps three outcomes apart: an error, no row (success holding an empty optional) and a chain.
// The two public readers below build on that difference.
sqlite::Result<std::optional<GroupSenderChain>> read_sender_chain(sqlite::Connection& connection,
                                                                  std::string_view group_id,
                                                                  std::string_view member_id) {
  auto statement = TRY(connection.prepare(
      "SELECT chain_key, iteration FROM group_sender_chains WHERE group_id = ?1 AND "
      "member_id = ?2"));
  TRY(statement.bind_text(1, group_id));
  TRY(statement.bind_text(2, member_id));
  // The first row is all that is read; no row means no chain is stored for this member, which is
  // not an error.
  if (!TRY(statement.step())) return std::optional<GroupSenderChain>();
  GroupSenderChain chain;
  chain.chain_key = TRY(column::secret_blob(statement, 0));
  chain.iteration = TRY(column::integer(statement, 1));
  return std::optional<GroupSenderChain>(std::move(chain));
}

}  // namespace

// For callers that treat a failed read like a missing chain: both come back as nullopt. The
// iteration is handed on as stored, without the range check of read_group_sender_chain.
std::optional<GroupSenderChain> get_group_sender_chain(EncryptedDb& db, std::string_view group_id,
                                                       std::string_view member_id) {
  auto chain = read_sender_chain(db.connection(), group_id, member_id);
  if (!chain) return std::nullopt;
  return std::move(chain).value();
}

// For callers that must tell a failed read from a missing chain. A missing chain passes the check
// below untouched, since only a present one has an iteration to test.
Result<std::optional<GroupSenderChain>> read_group_sender_chain(EncryptedDb& db,
                                                                std::string_view group_id,
                                                                std::string_view member_id) {
  auto chain = TRY(read_sender_chain(db.connection(), group_id, member_id));
  // The iteration must fit an unsigned 32-bit number although the column holds 64 bits: 4294967295
  // passes, 4294967296 and -1 fail with SQLITE_MISMATCH.
  if (chain && (chain->iteration < 0 || chain->iteration > int64_t(UINT32_MAX))) {
    return base::fail(sqlite::Error{SQLITE_MISMATCH, "sender chain iteration out of range"});
  }
  return chain;
}

// Stores key and iteration in one statement, so a reader cannot meet a new key with an old
// iteration. The iteration is not checked here; keep it within 0 to 4294967295, or
// read_group_sender_chain will refuse the row.
Result<void> put_group_sender_chain(EncryptedDb& db, std::string_view group_id,
                                    std::string_view member_id, base::ByteView chain_key,
                                    int64_t iteration) {
  auto statement = TRY(db.connection().prepare(
      "INSERT OR REPLACE INTO group_sender_chains(group_id, member_id, chain_key, iteration) "
      "VALUES (?1, ?2, ?3, ?4)"));
  TRY(statement.bind_text(1, group_id));
  TRY(statement.bind_text(2, member_id));
  TRY(statement.bind_blob(3, chain_key));
  TRY(statement.bind_int64(4, iteration));
  TRY(statement.run());
  return base::ok();
}

Result<void> delete_group_sender_chain(EncryptedDb& db, std::string_view group_id,
                                       std::string_view member_id) {
  TRY(run_with_texts(db.connection(),
                     "DELETE FROM group_sender_chains WHERE group_id = ?1 AND member_id = ?2",
                     {group_id, member_id}));
  return base::ok();
}

}  // namespace messenger_store
