-- A relay store of schema 11 as the relay of that schema wrote it: three mailboxes published
-- (owner token "fixture-owner"), six envelopes enqueued (five through /v1/mailbox/enqueue, one
-- through enqueue_v2) and one of them acknowledged; dumped as SQL without its identity and TLS
-- keys. The migration tests load it into a keyed file.
BEGIN TRANSACTION;
CREATE TABLE blobs (
  blob_id TEXT PRIMARY KEY,
  bytes BLOB NOT NULL,
  size_bytes INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE TABLE cloud_backups (
  backup_id TEXT PRIMARY KEY,
  bytes BLOB NOT NULL,
  updated_at INTEGER NOT NULL,
  size_bytes INTEGER NOT NULL DEFAULT 0,
  expires_at INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE device_lists (
  account_hex TEXT PRIMARY KEY,
  bytes BLOB NOT NULL,
  version INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  size_bytes INTEGER NOT NULL DEFAULT 0,
  expires_at INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE envelope_acks (
  envelope_id TEXT PRIMARY KEY,
  acked_at INTEGER NOT NULL
);
INSERT INTO "envelope_acks" VALUES('64f8e728aa357dbf9368a2644931767c03c1b413cb288a49d418d0e29f74dd40',1797690360);
CREATE TABLE envelopes (
  envelope_id TEXT PRIMARY KEY,
  mailbox_id TEXT NOT NULL,
  envelope_json TEXT NOT NULL,
  retry_token_hash BLOB,
  size_bytes INTEGER NOT NULL,
  nonce BLOB NOT NULL,
  received_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  UNIQUE(mailbox_id, nonce)
);
INSERT INTO "envelopes" VALUES('fixture-0','mb-a','{"header":{"protocol_version":3,"suite_id":1,"envelope_id":"fixture-0","recipient_mailbox":"mb-a","nonce":[0,0,0,0,0,0,0,0,0,0,0,0],"size_bucket":1024,"ttl_secs":86400},"payload":{"sealed_blob":[0,0,0,0,0,0,0,0,0,0]}}',X'04214C88EDD753536E48DF84009561BA3F7F58F73BC06668FBE1C90E4B8B63E6',47,X'000000000000000000000000',1797690360,1797776760);
INSERT INTO "envelopes" VALUES('fixture-2','mb-a','{"header":{"protocol_version":3,"suite_id":1,"envelope_id":"fixture-2","recipient_mailbox":"mb-a","nonce":[2,2,2,2,2,2,2,2,2,2,2,2],"size_bucket":1024,"ttl_secs":86400},"payload":{"sealed_blob":[2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2]}}',X'73F17A9C44947CB02C8ECCCF2D4A3CA2342639C13DB70E4FACDB53827E6B4C1D',67,X'020202020202020202020202',1797690360,1797776760);
INSERT INTO "envelopes" VALUES('fixture-3','mb-b','{"header":{"protocol_version":3,"suite_id":1,"envelope_id":"fixture-3","recipient_mailbox":"mb-b","nonce":[3,3,3,3,3,3,3,3,3,3,3,3],"size_bucket":1024,"ttl_secs":86400},"payload":{"sealed_blob":[3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3]}}',X'6B5669CE16210F2BE7523C4C3AD418DE24F0276156DFC4628496793C6B7CE4EC',77,X'030303030303030303030303',1797690360,1797776760);
INSERT INTO "envelopes" VALUES('fixture-4','mb-b','{"header":{"protocol_version":3,"suite_id":1,"envelope_id":"fixture-4","recipient_mailbox":"mb-b","nonce":[4,4,4,4,4,4,4,4,4,4,4,4],"size_bucket":1024,"ttl_secs":86400},"payload":{"sealed_blob":[4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4]}}',X'4FBC16771F6F51801DEE7C2E185C4283A407D774EAE3D4DC9A2ABE45E0DF864A',87,X'040404040404040404040404',1797690360,1797776760);
INSERT INTO "envelopes" VALUES('fixture-7','mb-b','{"header":{"protocol_version":3,"suite_id":1,"envelope_id":"fixture-7","recipient_mailbox":"mb-b","nonce":[7,7,7,7,7,7,7,7,7,7,7,7],"size_bucket":1024,"ttl_secs":86400},"payload":{"sealed_blob":[7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7]}}',X'B63C2B4FE6DBB51EDC40409265BC062C4E8741084A96555953385492FE34EE78',107,X'070707070707070707070707',1797690360,1797776760);
CREATE TABLE group_relays (
  group_id TEXT PRIMARY KEY,
  bytes BLOB NOT NULL,
  updated_at INTEGER NOT NULL,
  size_bytes INTEGER NOT NULL DEFAULT 0,
  expires_at INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE invite_tokens (
  token TEXT PRIMARY KEY,
  created_at INTEGER NOT NULL
);
CREATE TABLE invites (
  invite_id TEXT PRIMARY KEY,
  bytes BLOB NOT NULL,
  size_bytes INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  uses_left INTEGER NOT NULL
);
CREATE TABLE mailboxes (
  id TEXT PRIMARY KEY,
  owner_token_hash BLOB NOT NULL,
  mode TEXT NOT NULL,
  total_bytes INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  require_token INTEGER NOT NULL DEFAULT 0,
  read_token_hash BLOB,
  read_token_epoch INTEGER,
  read_token_epochs INTEGER,
  last_seen_at INTEGER NOT NULL DEFAULT 0
, prekey_generation_floor INTEGER NOT NULL DEFAULT 0);
INSERT INTO "mailboxes" VALUES('mb-a',X'81619EC96DBA0ADA87322BA41AAF1C2A0B1CD9C76B29BCD50BDF3F9E2CF9526A','Public',114,1797690360,0,NULL,NULL,NULL,1797690360,0);
INSERT INTO "mailboxes" VALUES('mb-b',X'81619EC96DBA0ADA87322BA41AAF1C2A0B1CD9C76B29BCD50BDF3F9E2CF9526A','Public',271,1797690360,0,NULL,NULL,NULL,1797690360,0);
INSERT INTO "mailboxes" VALUES('mb-c',X'81619EC96DBA0ADA87322BA41AAF1C2A0B1CD9C76B29BCD50BDF3F9E2CF9526A','Public',0,1797690360,0,NULL,NULL,NULL,1797690360,0);
CREATE TABLE one_time_prekeys (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  mailbox_id TEXT NOT NULL,
  prekey_blob BLOB NOT NULL,
  created_at INTEGER NOT NULL,
  generation INTEGER NOT NULL DEFAULT 0
);
INSERT INTO "one_time_prekeys" VALUES(1,'mb-a',X'0708',1797690360,0);
INSERT INTO "one_time_prekeys" VALUES(2,'mb-a',X'090A',1797690360,0);
INSERT INTO "one_time_prekeys" VALUES(3,'mb-b',X'0708',1797690360,0);
INSERT INTO "one_time_prekeys" VALUES(4,'mb-b',X'090A',1797690360,0);
INSERT INTO "one_time_prekeys" VALUES(5,'mb-c',X'0708',1797690360,0);
INSERT INTO "one_time_prekeys" VALUES(6,'mb-c',X'090A',1797690360,0);
CREATE TABLE prekey_bundles (
  mailbox_id TEXT PRIMARY KEY,
  bundle_version INTEGER NOT NULL,
  signed_prekey_blob BLOB NOT NULL,
  signed_prekey_sig BLOB NOT NULL,
  updated_at INTEGER NOT NULL,
  generation INTEGER NOT NULL DEFAULT 0,
  valid_until_height INTEGER NOT NULL DEFAULT 0
);
INSERT INTO "prekey_bundles" VALUES('mb-a',1,X'010203',X'040506',1797690360,0,0);
INSERT INTO "prekey_bundles" VALUES('mb-b',1,X'010203',X'040506',1797690360,0,0);
INSERT INTO "prekey_bundles" VALUES('mb-c',1,X'010203',X'040506',1797690360,0,0);
CREATE TABLE rate_limits (
  key TEXT NOT NULL,
  window_start INTEGER NOT NULL,
  count INTEGER NOT NULL,
  PRIMARY KEY (key, window_start)
);
INSERT INTO "rate_limits" VALUES('upload:00000000000000000000000000000000',1797688800,47);
INSERT INTO "rate_limits" VALUES('upload:01010101010101010101010101010101',1797688800,57);
INSERT INTO "rate_limits" VALUES('upload:02020202020202020202020202020202',1797688800,67);
INSERT INTO "rate_limits" VALUES('upload:03030303030303030303030303030303',1797688800,77);
INSERT INTO "rate_limits" VALUES('upload:04040404040404040404040404040404',1797688800,87);
INSERT INTO "rate_limits" VALUES('upload:07070707070707070707070707070707',1797688800,107);
CREATE TABLE relay_accounting (
  key TEXT PRIMARY KEY,
  value INTEGER NOT NULL
);
INSERT INTO "relay_accounting" VALUES('stored_bytes',385);
INSERT INTO "relay_accounting" VALUES('stored_blob_bytes',0);
INSERT INTO "relay_accounting" VALUES('accepted_envelopes',6);
INSERT INTO "relay_accounting" VALUES('delivered_envelopes',1);
CREATE TABLE relay_config (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE relay_meta (
  key TEXT PRIMARY KEY,
  value BLOB NOT NULL
);
INSERT INTO "relay_meta" VALUES('prekey_owner_activity_v1',X'01');
CREATE TABLE spent_tokens (
  nonce BLOB PRIMARY KEY CHECK(length(nonce) = 32),
  spent_at INTEGER NOT NULL
);
CREATE TABLE token_issue_quota (
  commitment BLOB PRIMARY KEY,
  issued INTEGER NOT NULL,
  first_at INTEGER NOT NULL
);
CREATE INDEX one_time_prekeys_mailbox ON one_time_prekeys(mailbox_id);
CREATE INDEX cloud_backups_expiry ON cloud_backups(expires_at, size_bytes);
CREATE INDEX device_lists_expiry ON device_lists(expires_at, size_bytes);
CREATE INDEX group_relays_expiry ON group_relays(expires_at, size_bytes);
DELETE FROM "sqlite_sequence";
INSERT INTO "sqlite_sequence" VALUES('one_time_prekeys',6);
PRAGMA user_version = 11;
COMMIT;
