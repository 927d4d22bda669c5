// Enqueue and poll through the relay store next to raw SQLCipher inserts and selects of the
// same rows on a file with the same key and pragmas, so that the store's cost over the
// database's own limit shows in one run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "base/secret.h"
#include "blake3/blake3.h"
#include "messenger_relay_store/relay_store.h"
#include "sqlite/connection.h"

namespace {

using messenger_relay_store::ContactToken;
using messenger_relay_store::Envelope;
using messenger_relay_store::RelayMode;
using messenger_relay_store::RelayStore;

constexpr size_t kBlobSize = 1024;
// Doubles as the modulus of mailbox_of and the number of mailboxes open_store registers, so each
// generated envelope finds a registered mailbox.
constexpr int kMailboxes = 256;
// A fixed clock in seconds: rows are stored at kNow and expire after it, so none of them expires
// however long a run takes.
constexpr int64_t kNow = 1'800'000'000;
constexpr std::string_view kKey = "bench key material";
// auto_vacuum only takes effect while the database has no tables, so these run before open_raw
// creates its table. synchronous=FULL makes each WAL commit wait for a sync, a cost that dominates
// single-row inserts.
constexpr std::string_view kPragmas =
    "PRAGMA secure_delete=ON; PRAGMA auto_vacuum=INCREMENTAL; PRAGMA journal_mode=WAL;"
    " PRAGMA synchronous=FULL;";
const base::Bytes kOwner = {'o', 'w', 'n', 'e', 'r'};
// Parentheses matter here: sixteen bytes of 0x5a, where braces would give a list of two bytes.
const base::Bytes kSender(16, 0x5a);

// Owns one scratch directory per benchmark run. Declare it before the database that lives in it,
// so that the database is closed before the destructor deletes the files.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the X characters in place, so it needs a mutable buffer of its own.
    std::string pattern = (std::filesystem::temp_directory_path() / "bench-relay-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string file(const char* name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Spreads consecutive numbers round-robin: 0 and 256 both give mailbox-0, 257 gives mailbox-1.
std::string mailbox_of(int64_t i) { return "mailbox-" + std::to_string(i % kMailboxes); }

// Builds the envelope from i alone, so the raw and store benchmarks write the same data. Distinct
// i must be used within one database, since the id is derived from it.
Envelope envelope_of(int64_t i) {
  Envelope envelope;
  envelope.header.protocol_version = 3;
  envelope.header.envelope_id = "envelope-" + std::to_string(i);
  envelope.header.recipient_mailbox = mailbox_of(i);
  auto digest = blake3::hash(base::as_bytes(envelope.header.envelope_id));
  // The first 12 bytes of the id's hash: envelopes i and i + 256 share a mailbox, and differing
  // nonces keep them apart under UNIQUE(mailbox_id, nonce).
  envelope.header.nonce.assign(digest.begin(), digest.begin() + 12);
  envelope.header.size_bucket = 4096;
  envelope.header.ttl_secs = 86400;
  envelope.payload.sealed_blob.assign(kBlobSize, 0);
  // Wraps modulo 256: with i = 2, byte 0 is 2, byte 1 is 33 and byte 10 is 312 - 256 = 56.
  for (size_t j = 0; j < kBlobSize; ++j) envelope.payload.sealed_blob[j] = uint8_t(j * 31 + i);
  return envelope;
}

messenger_relay_store::RelayStoreLimits bench_limits() {
  messenger_relay_store::RelayStoreLimits limits;
  limits.max_envelope_bytes = 65536;
  limits.max_mailbox_bytes = 104857600;
  limits.max_envelopes_per_mailbox = 5000;
  limits.message_ttl_secs = 1209600;
  // One sender uploads everything at one fixed time, so its window never moves on. 2^40 bytes
  // leaves room for 2^30 blobs of 1024 bytes.
  limits.max_upload_bytes_per_sender_window = uint64_t(1) << 40;
  limits.rate_limit_window_secs = 3600;
  limits.max_first_contact_per_recipient_window = 120;
  // The poll benchmark preloads 100 × 256 = 25,600 envelopes, well below this.
  limits.max_pending_envelopes = 200000;
  limits.max_mailboxes = 50000;
  return limits;
}

RelayStore open_store(const std::string& path) {
  auto store =
      MUST(RelayStore::open(path, bench_limits(), RelayMode::Public, base::as_bytes(kKey)));
  // Registration happens here, before the timed loops, and with the same owner that BM_store_poll
  // later presents.
  for (int m = 0; m < kMailboxes; ++m) MUST(store.register_mailbox(mailbox_of(m), kOwner, kNow));
  return store;
}

// The raw file: the store's key derivation, pragmas and envelopes table, nothing else.
sqlite::Connection open_raw(const std::string& path) {
  auto db = MUST(sqlite::Connection::open(path));
  MUST(db.set_key(base::Secret<32>(blake3::hash(base::as_bytes(kKey)))));
  MUST(db.execute(kPragmas));
  MUST(
      db.execute("CREATE TABLE envelopes (envelope_id TEXT PRIMARY KEY, mailbox_id TEXT NOT NULL,"
                 " envelope BLOB NOT NULL, retry_token_hash BLOB, size_bytes INTEGER NOT NULL,"
                 " nonce BLOB NOT NULL, received_at INTEGER NOT NULL, expires_at INTEGER NOT NULL,"
                 " UNIQUE(mailbox_id, nonce));"));
  return db;
}

// Commits on its own unless the caller has opened a transaction, as BM_raw_select does. A repeated
// i would break the primary key and fail the MUST.
void raw_insert(sqlite::Connection& db, sqlite::Statement& insert, int64_t i) {
  auto envelope = envelope_of(i);
  // SQLite refuses new bindings on a statement that has been stepped until it is reset.
  insert.reset();
  MUST(insert.bind_text(1, envelope.header.envelope_id));
  MUST(insert.bind_text(2, envelope.header.recipient_mailbox));
  // As long as the store's compact form: 13 bytes before the sealed blob.
  base::Bytes stored(13, 0x01);
  base::append(stored, envelope.payload.sealed_blob);
  MUST(insert.bind_blob(3, stored));
  MUST(insert.bind_blob(4, base::Bytes(32, 1)));
  // Counts the sealed blob only: 1024, though the stored value is 1024 + 13 = 1037 bytes.
  MUST(insert.bind_int64(5, int64_t(kBlobSize)));
  MUST(insert.bind_blob(6, envelope.header.nonce));
  MUST(insert.bind_int64(7, kNow));
  MUST(insert.bind_int64(8, kNow + 86400));
  MUST(insert.run());
  (void)db;
}

constexpr std::string_view kInsertSql =
    "INSERT INTO envelopes(envelope_id, mailbox_id, envelope, retry_token_hash, size_bytes,"
    " nonce, received_at, expires_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8);";

void BM_raw_insert(benchmark::State& state) {
  TempDir dir;
  auto db = open_raw(dir.file("raw.db"));
  auto insert = MUST(db.prepare(kInsertSql));
  bool checkpoint = state.range(0) != 0;
  int64_t i = 0;
  for (auto _ : state) {
    // The envelope is built inside the timed loop, as in the store benchmarks, so that cost falls
    // on both sides.
    raw_insert(db, insert, i++);
    // Also copies the committed row from the log into the main database file, after each insert.
    if (checkpoint) MUST(db.execute("PRAGMA wal_checkpoint(FULL);"));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_store_enqueue(benchmark::State& state) {
  TempDir dir;
  auto store = open_store(dir.file("store.db"));
  int64_t i = 0;
  for (auto _ : state) {
    auto envelope = envelope_of(i++);
    auto answer =
        store.enqueue_with_contact_gate(envelope, kSender, std::nullopt, ContactToken{}, kNow);
    // Marks the run as failed, so that quick refusals are not reported as enqueue throughput.
    if (!answer) state.SkipWithError("enqueue refused");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_store_enqueue_durable(benchmark::State& state) {
  TempDir dir;
  auto store = open_store(dir.file("store.db"));
  int64_t i = 0;
  for (auto _ : state) {
    auto envelope = envelope_of(i++);
    auto answer = store.enqueue_durable_with_contact_gate(envelope, kSender, std::nullopt,
                                                          ContactToken{}, kNow);
    if (!answer) state.SkipWithError("enqueue refused");
  }
  state.SetItemsProcessed(state.iterations());
}

// Envelopes held per mailbox when polling: one full page.
constexpr int kHeld = 100;

void BM_raw_select(benchmark::State& state) {
  TempDir dir;
  auto db = open_raw(dir.file("raw.db"));
  auto insert = MUST(db.prepare(kInsertSql));
  // One transaction around the preload avoids a sync for each of the 25,600 rows.
  MUST(db.execute("BEGIN;"));
  for (int64_t i = 0; i < int64_t(kHeld) * kMailboxes; ++i) raw_insert(db, insert, i);
  MUST(db.execute("COMMIT;"));
  // Every row has the same received_at, so rowid settles the order: mailbox-0 yields envelopes 0,
  // 256, 512 and so on.
  auto select = MUST(db.prepare(
      "SELECT size_bytes, envelope FROM envelopes WHERE mailbox_id = ?1 AND expires_at > ?2"
      " ORDER BY received_at, rowid LIMIT 100;"));
  int64_t m = 0;
  size_t rows = 0;
  for (auto _ : state) {
    select.reset();
    MUST(select.bind_text(1, mailbox_of(m++)));
    MUST(select.bind_int64(2, kNow));
    while (MUST(select.step())) {
      // Columns count from 0, so this is the envelope; bound parameters count from 1.
      auto stored = select.column_blob(1);
      benchmark::DoNotOptimize(stored);
      ++rows;
    }
  }
  // Items are rows while the reported time is per page: 1,000 iterations over full pages give
  // 100,000 items.
  state.SetItemsProcessed(int64_t(rows));
}

void BM_store_poll(benchmark::State& state) {
  TempDir dir;
  auto store = open_store(dir.file("store.db"));
  for (int64_t i = 0; i < int64_t(kHeld) * kMailboxes; ++i) {
    // Same expiry as the raw rows, and the same 100 envelopes per mailbox, so both polls return
    // equal pages.
    MUST(store.enqueue_replica(envelope_of(i), kNow + 86400, kNow));
  }
  int64_t m = 0;
  size_t rows = 0;
  for (auto _ : state) {
    // The page as the poll route answers it.
    auto page = store.poll_page_after(mailbox_of(m++), kOwner, 100, std::nullopt, kNow);
    if (!page) state.SkipWithError("poll refused");
    rows += page.value().envelopes;
  }
  state.SetItemsProcessed(int64_t(rows));
}

// Real time is used throughout because waiting for the disk takes no CPU time and would otherwise
// go uncounted.
BENCHMARK(BM_raw_insert)
    ->Arg(0)
    ->ArgName("checkpoint")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_store_enqueue)->Unit(benchmark::kMicrosecond)->UseRealTime();
// Registered apart from the Arg(0) run so that each raw figure prints directly above the store
// figure it is compared with.
BENCHMARK(BM_raw_insert)
    ->Arg(1)
    ->ArgName("checkpoint")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_store_enqueue_durable)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_raw_select)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_store_poll)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
