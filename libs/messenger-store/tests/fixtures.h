// Older profile schemas written out by hand, to build files as earlier releases left them.
#pragma once

#include <set>
#include <string>

namespace store_test {

// Version 4: the step-1 tables, registration state, the crypto tables with sessions keyed by
// contact device, and the chat tables.
inline constexpr const char* kSchemaV4 = R"sql(
CREATE TABLE profile(id TEXT PRIMARY KEY, display_name TEXT NOT NULL, network TEXT NOT NULL,
  created_at_ms INTEGER NOT NULL, schema_version INTEGER NOT NULL);
CREATE TABLE identities(id TEXT PRIMARY KEY, profile_id TEXT NOT NULL, kind TEXT NOT NULL,
  public_key BLOB NOT NULL, created_at_ms INTEGER NOT NULL, status TEXT NOT NULL);
CREATE TABLE devices(id TEXT PRIMARY KEY, profile_id TEXT NOT NULL, device_name TEXT NOT NULL,
  device_pubkey BLOB NOT NULL, created_at_ms INTEGER NOT NULL, revoked INTEGER NOT NULL);
CREATE TABLE contacts(id TEXT PRIMARY KEY, profile_id TEXT NOT NULL, address TEXT NOT NULL,
  alias TEXT, trust_status TEXT NOT NULL, last_verified_safety_number TEXT, devices_json TEXT);
CREATE TABLE chats(id TEXT PRIMARY KEY, profile_id TEXT NOT NULL, contact_id TEXT NOT NULL,
  layer TEXT NOT NULL, created_at_ms INTEGER NOT NULL);
CREATE TABLE messages(id TEXT PRIMARY KEY, chat_id TEXT NOT NULL, direction TEXT NOT NULL,
  state TEXT NOT NULL, created_at_ms INTEGER NOT NULL, ciphertext_blob BLOB NOT NULL);
CREATE TABLE contact_requests(id TEXT PRIMARY KEY, profile_id TEXT NOT NULL,
  direction TEXT NOT NULL, address TEXT NOT NULL, state TEXT NOT NULL,
  created_at_ms INTEGER NOT NULL);
CREATE TABLE relay_config(id TEXT PRIMARY KEY, profile_id TEXT NOT NULL,
  descriptor_json TEXT NOT NULL, trust TEXT NOT NULL, added_at_ms INTEGER NOT NULL);
CREATE TABLE backup_metadata(id TEXT PRIMARY KEY, profile_id TEXT NOT NULL,
  backup_key_id BLOB NOT NULL, created_at_ms INTEGER NOT NULL, kdf_json TEXT NOT NULL,
  last_verified_ms INTEGER, network TEXT NOT NULL);
CREATE TABLE ratchet_sessions(session_id BLOB PRIMARY KEY, chat_id TEXT NOT NULL,
  serialized_state_blob BLOB NOT NULL, stale INTEGER NOT NULL DEFAULT 0);
CREATE TABLE security_state(key TEXT PRIMARY KEY, value BLOB NOT NULL);
CREATE TABLE privacy_notice_accepted_version(version INTEGER PRIMARY KEY,
  accepted_at_ms INTEGER NOT NULL);
CREATE TABLE registration_state(layer TEXT PRIMARY KEY, status TEXT NOT NULL,
  fee_atoms INTEGER NOT NULL, payment_txid TEXT, chain_proof_blob BLOB, failure_reason TEXT,
  wallet_birth_height INTEGER, messenger_registration_height INTEGER,
  first_seen_height INTEGER, tombstone_height INTEGER, updated_at INTEGER NOT NULL);
CREATE TABLE crypto_identity(device_id TEXT PRIMARY KEY, identity_public_blob BLOB NOT NULL,
  identity_private_blob BLOB NOT NULL, suite_id INTEGER NOT NULL, created_at INTEGER NOT NULL);
CREATE TABLE crypto_prekeys(key_id TEXT PRIMARY KEY, key_type TEXT NOT NULL,
  public_blob BLOB NOT NULL, private_blob BLOB, status TEXT NOT NULL,
  created_at INTEGER NOT NULL);
CREATE TABLE crypto_sessions(contact_id TEXT NOT NULL, device_id TEXT NOT NULL,
  session_id TEXT NOT NULL, session_blob BLOB NOT NULL, trust_state TEXT NOT NULL,
  safety_number_hash TEXT NOT NULL, stale_after_restore INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL, PRIMARY KEY (contact_id, device_id));
CREATE TABLE crypto_contacts(contact_id TEXT PRIMARY KEY, wallet_address TEXT,
  identity_public_blob BLOB NOT NULL, trust_state TEXT NOT NULL, first_seen_at INTEGER NOT NULL,
  verified_at INTEGER, identity_changed_at INTEGER);
CREATE TABLE chat_threads(chat_id TEXT PRIMARY KEY, contact_id TEXT NOT NULL,
  trust_state TEXT NOT NULL, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
CREATE TABLE chat_messages(message_id TEXT PRIMARY KEY, chat_id TEXT NOT NULL,
  direction TEXT NOT NULL, relay_envelope_id TEXT, status TEXT NOT NULL,
  encrypted_body_blob BLOB NOT NULL, timestamp_bucket INTEGER NOT NULL,
  created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
PRAGMA user_version = 4;
)sql";

// From version 4 to 5: sessions keyed by session id.
inline constexpr const char* kSchemaV4ToV5 = R"sql(
DROP TABLE crypto_sessions;
CREATE TABLE crypto_sessions(session_id TEXT PRIMARY KEY, contact_id TEXT NOT NULL,
  device_id TEXT NOT NULL, session_blob BLOB NOT NULL, trust_state TEXT NOT NULL,
  safety_number_hash TEXT NOT NULL, stale_after_restore INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL);
CREATE INDEX idx_crypto_sessions_contact ON crypto_sessions(contact_id, device_id, updated_at);
PRAGMA user_version = 5;
)sql";

// From version 5 to 7: groups and anti-spam tokens.
inline constexpr const char* kSchemaV5ToV7 = R"sql(
CREATE TABLE groups(group_id TEXT PRIMARY KEY, name TEXT NOT NULL, owner_id TEXT NOT NULL,
  created_at INTEGER NOT NULL);
CREATE TABLE group_members(group_id TEXT NOT NULL, member_id TEXT NOT NULL,
  member_mailbox TEXT NOT NULL, role TEXT NOT NULL, PRIMARY KEY (group_id, member_id));
CREATE TABLE group_sender_chains(group_id TEXT NOT NULL, member_id TEXT NOT NULL,
  chain_key BLOB NOT NULL, iteration INTEGER NOT NULL, PRIMARY KEY (group_id, member_id));
CREATE TABLE anti_spam_tokens(nonce BLOB PRIMARY KEY, randomizer BLOB, sig BLOB NOT NULL,
  created_at INTEGER NOT NULL);
PRAGMA user_version = 7;
)sql";

// Every table, index and trigger of version 8.
// Every object of the schema that `open` leaves a file at.
inline const std::set<std::string>& current_schema_objects() {
  // Each entry is the object's kind, one space and its name, so a table and an index can't be
  // confused, and the set ignores the order they were created in. Replaying the three scripts
  // above gives 19 tables at version 4, then one index at 5 and four more tables at 7, which makes
  // 24 of these 34 entries. The other ten are three tables, two indexes on chat_messages and five
  // triggers. The sqlite_autoindex entries that SQLite makes for TEXT and BLOB primary keys are
  // not listed, so a listing from sqlite_master has to drop them before it is compared.
  static const std::set<std::string> objects = {
      "table profile",
      "table identities",
      "table devices",
      "table contacts",
      "table chats",
      "table messages",
      "table contact_requests",
      "table relay_config",
      "table backup_metadata",
      "table ratchet_sessions",
      "table security_state",
      "table privacy_notice_accepted_version",
      "table registration_state",
      "table crypto_identity",
      "table crypto_prekeys",
      "table crypto_sessions",
      "table crypto_contacts",
      "table chat_threads",
      "table chat_messages",
      "table groups",
      "table group_members",
      "table group_sender_chains",
      "table anti_spam_tokens",
      "table inbound_pending",
      "table pending_attachments",
      "table chat_unread_counts",
      "index idx_crypto_sessions_contact",
      "index idx_chat_messages_chat_created",
      "index idx_chat_messages_chat_direction_created",
      "trigger delete_pending_attachment",
      "trigger delete_contact_inbound",
      "trigger chat_unread_insert",
      "trigger chat_unread_delete",
      "trigger chat_unread_update",
  };
  // The reference stays valid until the program's static objects are destroyed, so callers may
  // keep it or iterate over it without a copy. The set is built on the first call, and because the
  // function is inline, the test sources including this header share one instance. It is const: a
  // test that needs a different list, such as one without the triggers, has to copy it first.
  return objects;
}

}  // namespace store_test
