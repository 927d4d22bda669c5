// Shared pieces of the stored-object tests: stores with object limits, blob ids, a store on a
// file with a second connection that seeds rows and injects failures, and the check that the
// byte counters equal the sums of the rows that remain.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/encoding.h"
#include "blake3/blake3.h"
#include "messenger_relay_store/relay_store.h"
#include "store_test_util.h"

namespace relay_objects_test {

using messenger_relay_store::RelayError;
using messenger_relay_store::RelayStore;
using messenger_relay_store::RelayStoreLimits;

// A time on a minute boundary, and one 17 seconds into a minute.
inline constexpr int64_t kMinute = 1'700'000'040;
inline constexpr int64_t kNow = kMinute + 17;

inline RelayStoreLimits object_limits() {
  auto limits = relay_store_test::test_limits();
  limits.max_attachment_bytes = 8 * 1024 * 1024;
  limits.attachment_ttl_secs = 604800;
  limits.registration_bundle_ttl_secs = 7776000;
  limits.max_upload_bytes_per_sender_window = 10 * 1024 * 1024;
  limits.prekey_fetch_rate_limit = 100;
  limits.one_time_prekey_low_watermark = 5;
  return limits;
}

inline RelayStore memory_store(RelayStoreLimits limits = object_limits()) {
  return MUST(RelayStore::open_in_memory(limits, messenger_relay_store::RelayMode::Public));
}

inline std::string blob_id_of(base::ByteView bytes) { return base::to_hex(blake3::hash(bytes)); }

inline const base::Bytes kSender(16, 0x5a);

inline int64_t rejected_quota(RelayStore& store) { return MUST(store.accounting()).rejected_quota; }

// A store on a file, and a plain connection to the same file for seeding and inspecting rows.
struct FileStore {
  relay_store_test::TempDir dir;  // first: the members below live in it
  std::string path;
  RelayStore store;
  sqlite::Connection db;

  explicit FileStore(RelayStoreLimits limits = object_limits())
      : path(dir.file("relay.db")),
        store(relay_store_test::open_file(path, "key", limits)),
        db(relay_store_test::inspect(path, "key")) {}

  int64_t scalar(std::string_view sql) { return relay_store_test::scalar(db, sql); }
  void exec(std::string_view sql) { MUST(db.execute(sql)); }

  // Makes the store's next statement of this kind fail.
  void fail_on(std::string_view trigger_body) {
    exec("CREATE TRIGGER injected_failure " + std::string(trigger_body) +
         " BEGIN SELECT RAISE(ABORT, 'injected failure'); END;");
  }
  void stop_failing() { exec("DROP TRIGGER injected_failure;"); }

  // The byte counters equal the sums of the stored rows, and each mailbox's total its envelopes.
  void expect_counters_match_rows() {
    auto counters = MUST(store.accounting());
    int64_t envelope_bytes = scalar("SELECT COALESCE(SUM(size_bytes), 0) FROM envelopes;");
    int64_t blob_bytes = scalar("SELECT COALESCE(SUM(size_bytes), 0) FROM blobs;");
    EXPECT_EQ(counters.stored_bytes, envelope_bytes + blob_bytes);
    EXPECT_EQ(counters.stored_blob_bytes, blob_bytes);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM mailboxes m WHERE total_bytes != (SELECT"
                     " COALESCE(SUM(size_bytes), 0) FROM envelopes e WHERE e.mailbox_id = m.id);"),
              0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM mailboxes m WHERE envelope_count !="
                     " (SELECT COUNT(*) FROM envelopes e WHERE e.mailbox_id = m.id);"),
              0);
    EXPECT_EQ(scalar("SELECT COALESCE(SUM(value), 0) FROM relay_accounting"
                     " WHERE key = 'registered_mailboxes';"),
              scalar("SELECT COUNT(*) FROM mailboxes;"));
  }
};

}  // namespace relay_objects_test
