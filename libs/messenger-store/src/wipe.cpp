#include "messenger_store/wipe.h"

#include <array>
#include <string_view>

#include "key_range.h"
#include "messenger_store/accepted_sends.h"
#include "messenger_store/chat_ids.h"
#include "messenger_store/contact_keys.h"
#include "messenger_store/group_keys.h"
#include "messenger_store/message_keys.h"
#include "run.h"
#include "sqlite/transaction.h"

namespace messenger_store {

namespace {

// Key-value prefixes followed by a contact id, in the order they are wiped.
constexpr std::array<std::string_view, 36> kPerContactPrefixes = {
    kGroupPrimaryOutPrefix,
    kContactMailboxPrefix,
    kCardMailboxPrefix,
    kPeerWrapPrefix,
    kChangedIdentityPrefix,
    kContactAccountPubkeyPrefix,
    kContactDeviceListPrefix,
    kContactDeviceListTimePrefix,
    kContactDeviceListMaxVersionPrefix,
    kContactDeviceListAskedPrefix,
    kContactAliasPrefix,
    kContactProfileNamePrefix,
    kContactProfileImagePrefix,
    kPairRootPrefix,
    kPairRootLoserPrefix,
    kPairRootLoserUntilPrefix,
    kPairRootRefusedPrefix,
    kPairMailboxRegisteredPrefix,
    kPairMailboxRefusedPrefix,
    kBundleRefusedPrefix,
    kHandshakeRefusedPrefix,
    kForwardSecrecyReducedPrefix,
    kReceiptsPrefix,
    kAckRetryPrefix,
    kLetterWaitPrefix,
    kAckWaitPrefix,
    kFirstSetRetryPrefix,
    kDeclinedRequestPrefix,
    kPreblockPrefix,
    kAccountKeyToldPrefix,
    kContactDeviceListAddedPrefix,
    kContactDeviceListDroppedPrefix,
    kResendOwedPrefix,
    kResendUnshownPrefix,
    kContactBundleAskedPrefix,
    kContactAccountIdentityPrefix,
};

constexpr std::array<std::string_view, 6> kGroupPrefixes = {
    kGroupEntriesPrefix, kGroupAuthorPrefix, kGroupAuthorKeyPrefix,
    kMlsGroupPrefix,     kMlsMetaPrefix,     kMlsOutboxPrefix,
};

// Full sync first (SQLite refuses it inside a transaction, which keeps wipes out of one),
// then a deferred transaction.
sqlite::Result<sqlite::Transaction> begin_wipe(sqlite::Connection& connection) {
  TRY(connection.execute("PRAGMA synchronous=FULL"));
  return sqlite::Transaction::begin(connection, sqlite::TransactionKind::Deferred);
}

// Outgoing messages to contacts still sending, or waiting for the network, that have an
// accepted-send record: the message id is the text between the record prefix and the next
// ":", the contact id the rest; a group text's record names its chat there (kGroupChatPrefix,
// or kMlsChatPrefix for an MLS text's), and stays with its row.
sqlite::Result<void> delete_accepted_sending(sqlite::Connection& connection) {
  // Binds the record prefix's range to ?1 and ?2 and the group chats' prefixes to ?3 and ?4.
  auto bind = [](sqlite::Statement& statement) -> sqlite::Result<void> {
    TRY(key_range::bind(statement, 1, 2, kAcceptedSendPrefix));
    TRY(statement.bind_text(3, kGroupChatPrefix));
    return statement.bind_text(4, kMlsChatPrefix);
  };
  auto statement = TRY(connection.prepare(
      "DELETE FROM chat_messages WHERE direction = 'out' AND status IN ('Sending', "
      "'WaitingForNetwork') AND "
      "message_id IN (SELECT substr(key, 18, instr(substr(key, 18), ':') - 1) "
      "FROM security_state WHERE key >= ?1 AND key < ?2 AND instr(substr(key, 18), ':') > 0 "
      "AND substr(key, 18 + instr(substr(key, 18), ':'), length(?3)) <> ?3 "
      "AND substr(key, 18 + instr(substr(key, 18), ':'), length(?4)) <> ?4)"));
  TRY(bind(statement));
  TRY(statement.run());
  auto records = TRY(
      connection.prepare("DELETE FROM security_state WHERE key >= ?1 AND key < ?2 "
                         "AND substr(key, 18 + instr(substr(key, 18), ':'), length(?3)) <> ?3 "
                         "AND substr(key, 18 + instr(substr(key, 18), ':'), length(?4)) <> ?4"));
  TRY(bind(records));
  TRY(records.run());
  return base::ok();
}

// The marks of messages whose rows are gone.
sqlite::Result<void> delete_marks_without_rows(sqlite::Connection& connection) {
  auto statement = TRY(connection.prepare(
      "DELETE FROM security_state WHERE key >= ?1 AND key < ?2 AND substr(key, 20) NOT IN "
      "(SELECT message_id FROM chat_messages)"));
  TRY(key_range::bind(statement, 1, 2, kMayHaveLeftPrefix));
  TRY(statement.run());
  return base::ok();
}

}  // namespace

Result<void> wipe_all_contacts(EncryptedDb& db) {
  sqlite::Connection& connection = db.connection();
  auto transaction = TRY(begin_wipe(connection));
  for (std::string_view prefix : {kReadMarkPrefix, kChatTtlPrefix}) {
    TRY(run_with_text(connection,
                      "DELETE FROM security_state WHERE key IN ("
                      "SELECT ?1 || contact_id FROM crypto_contacts "
                      "UNION SELECT ?1 || id FROM contacts "
                      "UNION SELECT ?1 || id FROM contact_requests)",
                      prefix));
  }
  TRY(connection.execute(
      "DELETE FROM contacts; DELETE FROM crypto_contacts; DELETE FROM contact_requests;"));
  TRY(delete_accepted_sending(connection));
  TRY(delete_marks_without_rows(connection));
  TRY(connection.execute("DELETE FROM crypto_sessions"));
  for (std::string_view prefix : kPerContactPrefixes) {
    TRY(key_range::delete_prefix(connection, prefix));
  }
  // Skip markers whose first field names a contact; those with an empty first field stay.
  auto skips = TRY(connection.prepare(
      "DELETE FROM security_state WHERE key >= ?1 AND key < ?2 AND substr(key, 9, 1) <> ':'"));
  TRY(key_range::bind(skips, 1, 2, kSkipMarkerPrefix));
  TRY(skips.run());
  TRY(transaction.commit());
  return base::ok();
}

Result<void> wipe_all_messages(EncryptedDb& db) {
  sqlite::Connection& connection = db.connection();
  auto transaction = TRY(begin_wipe(connection));
  TRY(connection.execute(
      "DELETE FROM chat_messages; DELETE FROM chat_threads; DELETE FROM messages; "
      "DELETE FROM inbound_pending; DELETE FROM pending_attachments;"));
  for (std::string_view prefix : {kAcceptedSendPrefix, kMayHaveLeftPrefix, kKeptGroupCopyPrefix,
                                  messenger_store::kSentDescriptorPrefix})
    TRY(key_range::delete_prefix(connection, prefix));
  TRY(transaction.commit());
  return base::ok();
}

Result<void> wipe_all_groups(EncryptedDb& db) {
  sqlite::Connection& connection = db.connection();
  auto transaction = TRY(begin_wipe(connection));
  TRY(connection.execute(
      "DELETE FROM groups; DELETE FROM group_members; DELETE FROM group_sender_chains;"));
  for (std::string_view prefix : kGroupPrefixes) {
    TRY(key_range::delete_prefix(connection, prefix));
  }
  TRY(run_with_text(connection, "DELETE FROM security_state WHERE key = ?1", kMlsStoreKey));
  TRY(transaction.commit());
  return base::ok();
}

}  // namespace messenger_store
