// A profile with two contacts, their chats, sessions, groups and key-value entries, for the
// forget and wipe tests; and a summary of a file's rows to compare before and after.
#pragma once

#include <map>
#include <string>

#include "messenger_store/encrypted_db.h"
#include "support.h"

namespace store_test {

// alice: crypto contact "PendingInbound", threads c1 and c2 plus the old-style chat "alice";
// bob: crypto contact "Accepted", thread c3.
inline void populate(messenger_store::EncryptedDb& db) {
  MUST(db.connection().execute(R"sql(
INSERT INTO crypto_contacts VALUES('alice', NULL, x'aa', 'PendingInbound', 1, NULL, NULL),
                                  ('bob', NULL, x'bb', 'Accepted', 1, NULL, NULL);
INSERT INTO contacts VALUES('alice', 'p', 'addr-a', NULL, 'x', NULL, NULL),
                           ('dave', 'p', 'addr-d', NULL, 'x', NULL, NULL);
INSERT INTO contact_requests VALUES('alice', 'p', 'in', 'addr-a', 'open', 1),
                                   ('carol', 'p', 'in', 'addr-c', 'open', 1);
INSERT INTO chat_threads VALUES('c1', 'alice', 't', 1, 1), ('c2', 'alice', 't', 1, 1),
                               ('c3', 'bob', 't', 1, 1);
INSERT INTO chat_messages VALUES
  ('m1', 'c1', 'out', NULL, 'Sending', x'00', 0, 1, 1),
  ('m2', 'c1', 'out', NULL, 'Sending', x'00', 0, 2, 2),
  ('m3', 'c2', 'in', NULL, 'Fetched', x'00', 0, 3, 3),
  ('m4', 'alice', 'in', NULL, 'Fetched', x'00', 0, 4, 4),
  ('m5', 'c3', 'out', NULL, 'Sending', x'00', 0, 5, 5),
  ('m6', 'c3', 'out', NULL, 'Acked', x'00', 0, 6, 6);
INSERT INTO pending_attachments VALUES('m1', x'01'), ('m5', x'05');
INSERT INTO inbound_pending VALUES('e1', 'alice', x'01'), ('e2', 'bob', x'02');
INSERT INTO messages VALUES('old1', 'c1', 'in', 's', 1, x'00'), ('old3', 'c3', 'in', 's', 1, x'00');
INSERT INTO chats VALUES('c1', 'p', 'alice', 'open', 1), ('c3', 'p', 'bob', 'open', 1);
INSERT INTO ratchet_sessions VALUES(x'01', 'c1', x'00', 0), (x'03', 'c3', x'00', 0);
INSERT INTO crypto_sessions(session_id, contact_id, device_id, session_blob, trust_state,
  safety_number_hash, updated_at) VALUES
  ('s1', 'alice', 'd1', x'01', 't', 'h', 1), ('s2', 'alice', 'd2', x'02', 't', 'h', 2),
  ('s3', 'bob', 'd1', x'03', 't', 'h', 3);
INSERT INTO groups VALUES('g1', 'friends', 'alice', 1);
INSERT INTO group_members VALUES('g1', 'alice', 'mb', 'owner');
INSERT INTO group_sender_chains VALUES('g1', 'alice', x'00', 0);
INSERT INTO security_state VALUES
  ('calias:alice', x'01'), ('mb:alice:1', x'01'), ('peer_wrap:bob', x'01'),
  ('preblock:bob', x'01'), ('mbx:alice', x'01'), ('x:alice', x'01'), ('read:c1', x'01'),
  ('draft:c2:text', x'01'), ('owner-of-note', CAST('alice' AS BLOB)),
  ('text-note', 'alice'), ('alice2:x', x'01'), ('xalice', x'01'), ('bob:1', x'01'),
  ('read:alice', x'01'), ('ttl:dave', x'01'), ('read:carol', x'01'), ('read:zed', x'01'),
  ('ttl:bob', x'01'),
  ('accepted_send_v1:m1:alice', x'01'), ('accepted_send_v1:m5:bob', x'01'),
  ('accepted_send_v1:m6:bob', x'01'),
  ('skip:v2::1', x'31'), ('skip:v2:alice:1', x'31'), ('skip:v1:alice', x'31'),
  ('group_epoch:g1', x'01'), ('group_primary_out:bob:1', x'01'), ('gauthor:g1', x'01'),
  ('gauthor_key:g1', x'01'), ('mlsgrp:g1', x'01'), ('mlsmeta:g1', x'01'), ('mlsout:0', x'01'),
  ('mls_store', x'01'), ('mls_store2', x'01'), ('groupx', x'01'), ('gauthor', x'01');
)sql"));
}

// Row counts of every table, and every key of the key-value table.
inline std::map<std::string, int64_t> summary(messenger_store::EncryptedDb& db) {
  std::map<std::string, int64_t> out;
  for (const auto& table : texts(db, "SELECT name FROM sqlite_master WHERE type = 'table'")) {
    out["rows of " + table] = scalar(db, "SELECT count(*) FROM " + table);
  }
  for (const auto& key : texts(db, "SELECT key FROM security_state")) out["key " + key] = 1;
  return out;
}

}  // namespace store_test
