/*
 * Builds a profile database from nothing or brings an older one up to date, one version at a time.
 * The stored version doubles as the index of the next entry in kSteps, and migrate walks the table
 * from there to its end. An entry is either SQL that carries its own BEGIN and COMMIT, or a
 * function that migrate runs inside a transaction it opens itself. In both forms the new version
 * is written in the same transaction as the change, so an upgrade that was cut short resumes at
 * the step that did not commit. An index outside the versions is checked last.
 */
#include "schema.h"

#include <array>
#include <string_view>

#include "contact_merge.h"
#include "messenger_store/encrypted_db.h"
#include "sqlite/transaction.h"

namespace messenger_store::schema {

namespace {

// Step n sets user_version to n: a batch of statements, or work that reads what the store holds,
// done in one immediate transaction that ends by setting the version.
struct Step {
  using Work = sqlite::Result<void> (*)(sqlite::Connection&);
  // Left implicit so that a bare string literal can be an entry of kSteps. `work` stays null,
  // which tells migrate that the batch opens and commits its own transaction; a batch without
  // BEGIN and COMMIT could stop halfway with part of its changes kept.
  constexpr Step(const char* batch) : sql(batch) {}
  // Here the SQL is just the statement that sets the version. It must not hold BEGIN or COMMIT,
  // because migrate executes it inside an open transaction and SQLite refuses a BEGIN there.
  constexpr Step(const char* version, Work with) : sql(version), work(with) {}

  // A view of a string literal, which lives as long as the program, so the table owns no text.
  std::string_view sql;
  // Null marks a plain SQL batch. A function set here may read and write through the connection,
  // but leaves the commit to migrate.
  Work work = nullptr;
};

// The position is the version: entry 0 takes a new store to version 1, and a store at version 4
// starts with kSteps[4], which rebuilds crypto_sessions and sets user_version to 5. New steps go
// at the end together with a higher kSchemaVersion; Step has no default constructor, so a count
// that does not match fails to compile. The number a step sets has to stay one above its index.
// Step 8 creates its tables and triggers without IF NOT EXISTS, so it fails on a store that
// already has them and relies on the version to run once.
constexpr std::array<Step, kSchemaVersion> kSteps = {{
    R"sql(BEGIN;
CREATE TABLE IF NOT EXISTS profile(id TEXT PRIMARY KEY, display_name TEXT NOT NULL,
  network TEXT NOT NULL, created_at_ms INTEGER NOT NULL, schema_version INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS identities(id TEXT PRIMARY KEY, profile_id TEXT NOT NULL,
  kind TEXT NOT NULL, public_key BLOB NOT NULL, created_at_ms INTEGER NOT NULL,
  status TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS devices(id TEXT PRIMARY KEY, profile_id TEXT NOT NULL,
  device_name TEXT NOT NULL, device_pubkey BLOB NOT NULL, created_at_ms INTEGER NOT NULL,
  revoked INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS contacts(id TEXT PRIMARY KEY, profile_id TEXT NOT NULL,
  address TEXT NOT NULL, alias TEXT, trust_status TEXT NOT NULL,
  last_verified_safety_number TEXT, devices_json TEXT);
CREATE TABLE IF NOT EXISTS chats(id TEXT PRIMARY KEY, profile_id TEXT NOT NULL,
  contact_id TEXT NOT NULL, layer TEXT NOT NULL, created_at_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS messages(id TEXT PRIMARY KEY, chat_id TEXT NOT NULL,
  direction TEXT NOT NULL, state TEXT NOT NULL, created_at_ms INTEGER NOT NULL,
  ciphertext_blob BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS contact_requests(id TEXT PRIMARY KEY, profile_id TEXT NOT NULL,
  direction TEXT NOT NULL, address TEXT NOT NULL, state TEXT NOT NULL,
  created_at_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS relay_config(id TEXT PRIMARY KEY, profile_id TEXT NOT NULL,
  descriptor_json TEXT NOT NULL, trust TEXT NOT NULL, added_at_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS backup_metadata(id TEXT PRIMARY KEY, profile_id TEXT NOT NULL,
  backup_key_id BLOB NOT NULL, created_at_ms INTEGER NOT NULL, kdf_json TEXT NOT NULL,
  last_verified_ms INTEGER, network TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS ratchet_sessions(session_id BLOB PRIMARY KEY,
  chat_id TEXT NOT NULL, serialized_state_blob BLOB NOT NULL,
  stale INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS security_state(key TEXT PRIMARY KEY, value BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS privacy_notice_accepted_version(version INTEGER PRIMARY KEY,
  accepted_at_ms INTEGER NOT NULL);
PRAGMA user_version = 1;
COMMIT;)sql",

    R"sql(BEGIN;
CREATE TABLE IF NOT EXISTS registration_state(layer TEXT PRIMARY KEY, status TEXT NOT NULL,
  fee_atoms INTEGER NOT NULL, payment_txid TEXT, chain_proof_blob BLOB, failure_reason TEXT,
  wallet_birth_height INTEGER, messenger_registration_height INTEGER,
  first_seen_height INTEGER, tombstone_height INTEGER, updated_at INTEGER NOT NULL);
PRAGMA user_version = 2;
COMMIT;)sql",

    R"sql(BEGIN;
CREATE TABLE IF NOT EXISTS crypto_identity(device_id TEXT PRIMARY KEY,
  identity_public_blob BLOB NOT NULL, identity_private_blob BLOB NOT NULL,
  suite_id INTEGER NOT NULL, created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS crypto_prekeys(key_id TEXT PRIMARY KEY, key_type TEXT NOT NULL,
  public_blob BLOB NOT NULL, private_blob BLOB, status TEXT NOT NULL,
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS crypto_sessions(contact_id TEXT NOT NULL, device_id TEXT NOT NULL,
  session_id TEXT NOT NULL, session_blob BLOB NOT NULL, trust_state TEXT NOT NULL,
  safety_number_hash TEXT NOT NULL, stale_after_restore INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL, PRIMARY KEY (contact_id, device_id));
CREATE TABLE IF NOT EXISTS crypto_contacts(contact_id TEXT PRIMARY KEY, wallet_address TEXT,
  identity_public_blob BLOB NOT NULL, trust_state TEXT NOT NULL,
  first_seen_at INTEGER NOT NULL, verified_at INTEGER, identity_changed_at INTEGER);
PRAGMA user_version = 3;
COMMIT;)sql",

    R"sql(BEGIN;
CREATE TABLE IF NOT EXISTS chat_threads(chat_id TEXT PRIMARY KEY, contact_id TEXT NOT NULL,
  trust_state TEXT NOT NULL, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS chat_messages(message_id TEXT PRIMARY KEY, chat_id TEXT NOT NULL,
  direction TEXT NOT NULL, relay_envelope_id TEXT, status TEXT NOT NULL,
  encrypted_body_blob BLOB NOT NULL, timestamp_bucket INTEGER NOT NULL,
  created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
PRAGMA user_version = 4;
COMMIT;)sql",

    // Sessions become keyed by session id, so that one contact device may hold several; of
    // rows that repeat a session id only the first copied survives.
    R"sql(BEGIN;
CREATE TABLE crypto_sessions_v5(session_id TEXT PRIMARY KEY, contact_id TEXT NOT NULL,
  device_id TEXT NOT NULL, session_blob BLOB NOT NULL, trust_state TEXT NOT NULL,
  safety_number_hash TEXT NOT NULL, stale_after_restore INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL);
INSERT OR IGNORE INTO crypto_sessions_v5(session_id, contact_id, device_id, session_blob,
  trust_state, safety_number_hash, stale_after_restore, updated_at)
  SELECT session_id, contact_id, device_id, session_blob, trust_state, safety_number_hash,
    stale_after_restore, updated_at FROM crypto_sessions;
DROP TABLE crypto_sessions;
ALTER TABLE crypto_sessions_v5 RENAME TO crypto_sessions;
CREATE INDEX IF NOT EXISTS idx_crypto_sessions_contact
  ON crypto_sessions(contact_id, device_id, updated_at);
PRAGMA user_version = 5;
COMMIT;)sql",

    R"sql(BEGIN;
CREATE TABLE IF NOT EXISTS groups(group_id TEXT PRIMARY KEY, name TEXT NOT NULL,
  owner_id TEXT NOT NULL, created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS group_members(group_id TEXT NOT NULL, member_id TEXT NOT NULL,
  member_mailbox TEXT NOT NULL, role TEXT NOT NULL, PRIMARY KEY (group_id, member_id));
CREATE TABLE IF NOT EXISTS group_sender_chains(group_id TEXT NOT NULL,
  member_id TEXT NOT NULL, chain_key BLOB NOT NULL, iteration INTEGER NOT NULL,
  PRIMARY KEY (group_id, member_id));
PRAGMA user_version = 6;
COMMIT;)sql",

    R"sql(BEGIN;
CREATE TABLE IF NOT EXISTS anti_spam_tokens(nonce BLOB PRIMARY KEY, randomizer BLOB,
  sig BLOB NOT NULL, created_at INTEGER NOT NULL);
PRAGMA user_version = 7;
COMMIT;)sql",

    R"sql(BEGIN;
CREATE TABLE inbound_pending(envelope_id TEXT PRIMARY KEY, contact_id TEXT NOT NULL,
  encrypted_body BLOB NOT NULL);
CREATE TABLE pending_attachments(message_id TEXT PRIMARY KEY,
  encrypted_descriptor BLOB NOT NULL);
CREATE TRIGGER delete_pending_attachment AFTER DELETE ON chat_messages BEGIN
  DELETE FROM pending_attachments WHERE message_id = OLD.message_id;
  DELETE FROM inbound_pending WHERE envelope_id = OLD.message_id;
END;
CREATE TRIGGER delete_contact_inbound AFTER DELETE ON crypto_contacts BEGIN
  DELETE FROM inbound_pending WHERE contact_id = OLD.contact_id;
END;
PRAGMA user_version = 8;
COMMIT;)sql",

    // Contacts that pin one identity key are one person: their chats become one.
    {"PRAGMA user_version = 9", contact_merge::join_contacts_of_one_key},

    // A chat's unread count is answered from an index that holds it, and kept beside the read
    // mark it counts from: the triggers move it with every received message stored, moved,
    // retimed or deleted, so that the chat list reads one row however many are unread. A mark
    // kept in "read:<chat>" before this step counts from there, a chat without one from 0; run
    // again, the step counts every chat afresh.
    R"sql(BEGIN;
CREATE INDEX IF NOT EXISTS idx_chat_messages_chat_direction_created
  ON chat_messages(chat_id, direction, created_at);
CREATE TABLE IF NOT EXISTS chat_unread_counts(chat_id TEXT PRIMARY KEY,
  read_at INTEGER NOT NULL, unread INTEGER NOT NULL);
INSERT OR REPLACE INTO chat_unread_counts(chat_id, read_at, unread)
  SELECT chat_id, read_at, (SELECT COUNT(*) FROM chat_messages m WHERE m.chat_id = marks.chat_id
    AND m.direction = 'in' AND m.created_at > marks.read_at)
  FROM (SELECT DISTINCT chat_id, COALESCE((SELECT CAST(CAST(value AS TEXT) AS INTEGER)
    FROM security_state WHERE key = 'read:' || chat_id), 0) AS read_at
    FROM chat_messages WHERE direction = 'in') AS marks;
CREATE TRIGGER IF NOT EXISTS chat_unread_insert AFTER INSERT ON chat_messages
  WHEN NEW.direction = 'in' BEGIN
  INSERT OR IGNORE INTO chat_unread_counts VALUES(NEW.chat_id, 0, 0);
  UPDATE chat_unread_counts SET unread = unread + 1
    WHERE chat_id = NEW.chat_id AND NEW.created_at > read_at;
END;
CREATE TRIGGER IF NOT EXISTS chat_unread_delete AFTER DELETE ON chat_messages
  WHEN OLD.direction = 'in' BEGIN
  UPDATE chat_unread_counts SET unread = unread - 1
    WHERE chat_id = OLD.chat_id AND OLD.created_at > read_at;
END;
CREATE TRIGGER IF NOT EXISTS chat_unread_update AFTER UPDATE OF chat_id, direction, created_at
  ON chat_messages BEGIN
  UPDATE chat_unread_counts SET unread = unread - 1
    WHERE OLD.direction = 'in' AND chat_id = OLD.chat_id AND OLD.created_at > read_at;
  INSERT OR IGNORE INTO chat_unread_counts SELECT NEW.chat_id, 0, 0 WHERE NEW.direction = 'in';
  UPDATE chat_unread_counts SET unread = unread + 1
    WHERE NEW.direction = 'in' AND chat_id = NEW.chat_id AND NEW.created_at > read_at;
END;
PRAGMA user_version = 10;
COMMIT;)sql",
}};

// Belongs to no version: IF NOT EXISTS makes it a no-op where the index is present, and a store
// that lost it gets it back at the next migrate. The index of step 10 has direction between these
// two columns, so it cannot by itself give a chat's messages of both directions in time order.
constexpr std::string_view kEveryOpen =
    "CREATE INDEX IF NOT EXISTS idx_chat_messages_chat_created "
    "ON chat_messages(chat_id, created_at)";

}  // namespace

// `version` is the user_version the store holds now. At kSchemaVersion or above no step runs and
// just the index is checked. The steps commit one by one, not as a whole: if step 7 fails on a
// store that came in at version 4, steps 5 and 6 stay done and the next call starts from version
// 6.
sqlite::Result<void> migrate(sqlite::Connection& connection, int version) {
  // A negative version counts as 0, which keeps the index inside the array. A store at version 8
  // runs indexes 8 and 9, which are steps 9 and 10.
  for (int step = version < 0 ? 0 : version; step < kSchemaVersion; ++step) {
    const Step& next = kSteps[step];
    // The two forms must not be mixed: a batch run inside a transaction opened here would fail at
    // its own BEGIN.
    if (!next.work) {
      // An error returns at once, because later steps build on earlier ones: step 5, for one,
      // copies its rows out of the crypto_sessions table that step 3 creates.
      TRY(connection.execute(next.sql));
      continue;
    }
    // Opened before the work runs, so that what it reads and what it then writes belong to one
    // state of the store, with no other writer in between.
    auto transaction = TRY(sqlite::Transaction::begin(connection));
    TRY(next.work(connection));
    // SQLite keeps user_version in the database file and rolls it back with everything else, so
    // setting it before the commit ties it to the work. Set after the commit, a crash between the
    // two would make the next open run the work again.
    TRY(connection.execute(next.sql));
    // Until this succeeds the store is still at the previous version.
    TRY(transaction.commit());
  }
  // Has to follow the loop, since on an empty database chat_messages does not exist before step 4.
  // If this fails, the steps above stay committed and the next call has just the index left to do.
  return connection.execute(kEveryOpen);
}

}  // namespace messenger_store::schema
