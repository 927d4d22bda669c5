// Shared pieces of the mailbox and admission tests: limits, envelopes, a store on a file that
// a second connection can look into, and the byte-counter invariant.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "messenger_relay_store/relay_store.h"
#include "store_test_util.h"

namespace mail_test {

using messenger_relay_store::ContactToken;
using messenger_relay_store::Envelope;
using messenger_relay_store::RelayError;
using messenger_relay_store::RelayMode;
using messenger_relay_store::RelayStore;
using messenger_relay_store::RelayStoreLimits;

inline RelayStoreLimits mail_limits() {
  RelayStoreLimits limits = relay_store_test::test_limits();
  limits.max_envelope_bytes = 65536;
  limits.max_mailbox_bytes = 104857600;
  limits.max_envelopes_per_mailbox = 5000;
  limits.max_upload_bytes_per_sender_window = 10485760;
  limits.max_first_contact_per_recipient_window = 120;
  return limits;
}

inline const base::Bytes kOwner = {'o', 'w', 'n', 'e', 'r'};
inline const base::Bytes kSender(16, 0x5a);

// An envelope whose nonce is derived from its id, so that distinct ids never share a nonce.
inline Envelope make_envelope(const std::string& id, const std::string& mailbox,
                              size_t blob_size = 100, uint8_t fill = 0xab,
                              uint32_t ttl_secs = 3600) {
  Envelope envelope;
  envelope.header.protocol_version = 3;
  envelope.header.envelope_id = id;
  envelope.header.recipient_mailbox = mailbox;
  envelope.header.nonce = base::Bytes(id.begin(), id.end());
  envelope.header.nonce.resize(12, 0);
  envelope.header.size_bucket = 1024;
  envelope.header.ttl_secs = ttl_secs;
  envelope.payload.sealed_blob = base::Bytes(blob_size, fill);
  return envelope;
}

// A store on a file in its own directory, with a second connection for looking and meddling.
class FileStore {
 public:
  explicit FileStore(RelayStoreLimits limits = mail_limits(), RelayMode mode = RelayMode::Public)
      : path_(dir_.file("relay.db")),
        store_(MUST(RelayStore::open(path_, limits, mode, std::nullopt))),
        db_(relay_store_test::inspect(path_, std::nullopt)) {}

  RelayStore& store() { return store_; }
  sqlite::Connection& db() { return db_; }
  const std::string& path() const { return path_; }
  int64_t scalar(std::string_view sql) { return relay_store_test::scalar(db_, sql); }

  // Makes every `event` (e.g. "UPDATE ON mailboxes") fail until heal().
  void inject_failure(const std::string& event) {
    MUST(db_.execute("CREATE TRIGGER injected BEFORE " + event +
                     " BEGIN SELECT RAISE(ABORT, 'injected failure'); END;"));
  }
  void heal() { MUST(db_.execute("DROP TRIGGER IF EXISTS injected;")); }

  // Every mailbox's total_bytes is the sum of its rows, and stored_bytes the sum of all rows.
  void expect_bytes_consistent() {
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM mailboxes m WHERE m.total_bytes !="
                     " (SELECT COALESCE(SUM(size_bytes), 0) FROM envelopes e"
                     " WHERE e.mailbox_id = m.id);"),
              0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM envelopes WHERE mailbox_id NOT IN"
                     " (SELECT id FROM mailboxes);"),
              0);
    int64_t held = scalar(
        "SELECT (SELECT COALESCE(SUM(size_bytes), 0) FROM envelopes)"
        " + (SELECT COALESCE(SUM(size_bytes), 0) FROM blobs);");
    EXPECT_EQ(MUST(store_.accounting()).stored_bytes, held);
  }

 private:
  relay_store_test::TempDir dir_;
  std::string path_;
  RelayStore store_;
  sqlite::Connection db_;
};

// Enqueues through the first endpoint with the default sender and no token.
inline messenger_relay_store::RelayResult<messenger_relay_store::FirstEnqueue> enqueue(
    RelayStore& store, const Envelope& envelope, int64_t now, base::ByteView sender = kSender) {
  return store.enqueue_with_contact_gate(envelope, sender, std::nullopt, ContactToken{}, now);
}

inline std::vector<std::string> ids_of(const std::vector<Envelope>& envelopes) {
  std::vector<std::string> ids;
  for (const auto& e : envelopes) ids.push_back(e.header.envelope_id);
  return ids;
}

}  // namespace mail_test
