// RelayStore: the relay server's one database of mailboxes, envelopes, prekeys, blobs, invites,
// counters, rate windows and metadata, in one SQLCipher file or in memory. It starts no thread
// and takes no lock: one store is one connection, used by one thread at a time. The relay server
// runs its writes on one store (grouped into batches, see begin_batch) and its pure reads on
// further read connections to the same file (open_reader).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"
#include "messenger_relay_protocol/prekeys.h"
#include "messenger_relay_protocol/service.h"
#include "messenger_relay_store/admin_stats.h"
#include "messenger_relay_store/admission.h"
#include "messenger_relay_store/errors.h"
#include "messenger_relay_store/limits.h"
#include "messenger_relay_store/mailboxes.h"
#include "messenger_relay_store/objects.h"
#include "messenger_relay_store/peer_descriptors.h"
#include "sqlite/connection.h"

namespace messenger_relay_store {

// The relay's admission mode, fixed at opening and read by envelope admission.
using messenger_relay_protocol::RelayMode;

// The user_version this build writes; a file with a higher one is refused.
inline constexpr int64_t kSchemaVersion = 15;

// The counters that `accounting` reports, in its order.
struct Accounting {
  int64_t accepted_envelopes = 0;
  int64_t delivered_envelopes = 0;
  int64_t stored_bytes = 0;
  int64_t stored_blob_bytes = 0;
  int64_t expired_envelopes = 0;
  int64_t rejected_quota = 0;
};

template <class T>
using RelayResult = base::Result<T, RelayError>;
template <class T>
using StoreResult = base::Result<T, RelayStoreError>;

// Removes the files of every in-memory store still open in this process, for a program that
// ends without closing its stores (a relay stopped by a signal). The stores must not be used
// afterwards.
void remove_private_store_files();

class RelayStore {
 public:
  // Opens or creates the file at `path`. With key material, the database is encrypted under
  // BLAKE3(key) as a raw key; a wrong key, or none for an encrypted file, fails with Db.
  // Without key material (absent or empty) the file is kept in clear text and a warning is
  // logged, since it then holds the relay's secret keys unencrypted. A file written by a newer
  // build is refused with SchemaTooNew before anything in it is changed. The file and its
  // "-wal" and "-shm" companions are made readable by the owner only.
  static StoreResult<RelayStore> open(const std::string& path, RelayStoreLimits limits,
                                      RelayMode mode, std::optional<base::ByteView> key);
  // A private database with the same schema, never encrypted, whose data ends with the store:
  // a file of mode 0600 under TMPDIR (else /dev/shm, else /tmp) in WAL mode, so that read
  // connections can share it, removed with its "-wal" and "-shm" files when the store closes.
  static StoreResult<RelayStore> open_in_memory(RelayStoreLimits limits, RelayMode mode);
  // Another connection to this store's file, with the same key and limits, that may only read
  // (query_only). In WAL mode it never waits on the writer, and each read sees every commit
  // that returned before it began. The opening store must outlive it.
  StoreResult<RelayStore> open_reader() const;

  RelayStore(RelayStore&&) noexcept;
  RelayStore& operator=(RelayStore&&) noexcept;
  ~RelayStore();

  // Group commit. Between begin_batch and commit_batch (or abandon_batch) every operation runs
  // inside one BEGIN IMMEDIATE transaction, each job of the batch inside its own savepoint
  // (begin_job, then end_job keeping or dropping what it wrote). A durable operation in the
  // batch leaves its checkpoint to commit_batch, which runs it once after the one commit.
  // Nothing a job wrote is on disk, or visible to a reader, before commit_batch succeeded; when
  // it fails the whole batch is rolled back.
  //
  // A batch begun `without_savepoints` opens none, neither for its jobs nor for the write
  // scopes of the operations: on an encrypted file each page a savepoint journals is one more
  // page encryption, and the pages every job writes (the counters, the tables' last pages, the
  // file header) would be journaled again by each job. It is meant for jobs that can run again
  // from the start: as long as no job and no scope is rolled back after it changed a row, the
  // batch is the same as with savepoints; once one is, batch_needs_rerun() says so, and the
  // caller abandons the batch and runs all of it again with savepoints.
  RelayResult<void> begin_batch(bool without_savepoints = false);
  RelayResult<void> begin_job();
  // Fails when the batch's transaction was lost (SQLite rolled it back on a full disk or an
  // I/O error): the batch can then only be abandoned.
  RelayResult<void> end_job(bool keep);
  bool batch_without_savepoints() const { return batch_open_ && without_savepoints_; }
  bool batch_needs_rerun() const { return batch_open_ && rerun_needed_; }
  // Called by a scope of a batch without savepoints that is rolled back after it changed a row.
  void rerun_batch_with_savepoints() { rerun_needed_ = true; }
  RelayResult<void> commit_batch();
  void abandon_batch();
  bool in_batch() const { return batch_open_; }
  // Whether the open batch holds a durable operation, so that its commit pays a checkpoint.
  bool batch_durable() const { return batch_open_ && batch_durable_; }
  // Envelopes held in all, for the relay-wide cap: the kept count, which every write of envelope
  // rows moves in its transaction. Inside a batch it is read once and then followed through the
  // batch's own writes.
  RelayResult<int64_t> held_envelopes();
  // Fault drill for tests: while set, every commit on this connection fails and rolls back, as
  // an I/O error during the commit would.
  void fail_commits_for_drill(bool fail);
  // Fault drill for tests where no small file system can be mounted: caps this connection's file
  // at `pages` pages (PRAGMA max_page_count), so that writes past it fail as on a full disk.
  RelayResult<void> cap_pages_for_drill(uint64_t pages);

  const RelayStoreLimits& limits() const { return limits_; }
  RelayMode mode() const { return mode_; }
  bool at_rest_encrypted() const { return at_rest_encrypted_; }

  // The relay's own key/value metadata ("relay_meta").
  RelayResult<std::optional<base::Bytes>> get_meta(std::string_view key);
  RelayResult<void> put_meta(std::string_view key, base::ByteView value);
  // Every relay_meta entry whose key starts with `prefix`, in key order.
  RelayResult<std::vector<std::pair<std::string, base::Bytes>>> meta_with_prefix(
      std::string_view prefix);

  // The roster peers' accepted descriptors (peer_descriptors.h), in the order last written.
  RelayResult<std::vector<PeerDescriptorRow>> peer_descriptors();
  RelayResult<std::optional<PeerDescriptorRow>> peer_descriptor(base::ByteView relay_key);
  // `writes` from its `from`th write on (PeerDescriptorWrites::size counts them, in their
  // order), all or nothing, in one transaction; with a `budget`, the transaction ends after the
  // write during which the budget ran out. The count of writes made: at least one, when any
  // were left.
  RelayResult<size_t> write_peer_descriptors(
      const PeerDescriptorWrites& writes, size_t from = 0,
      std::optional<std::chrono::microseconds> budget = std::nullopt);

  // The newest time (Unix seconds, to the minute) at which this store recorded a write, kept in
  // relay_meta under "newest_write_at" (write_clock.cpp); nothing for a store that has none
  // yet. Start-up holds the clock against it: a clock far from it is one that jumped.
  RelayResult<std::optional<int64_t>> newest_write_time();
  // The same, read from the file at `path` without opening it as a store, so that nothing in it
  // changes: nothing for a file that does not exist, is empty or has no record.
  static StoreResult<std::optional<int64_t>> newest_write_time_in(
      const std::string& path, std::optional<base::ByteView> key);
  // Raises the record to `now` when that is a later minute; an earlier time (a clock stepped
  // back) never lowers it. Writes at most once a minute.
  RelayResult<void> note_write_time(int64_t now);
  // Sets the record to `now` whatever it held: the operator took the clock as it reads.
  RelayResult<void> reset_write_time(int64_t now);

  // Keeps BLAKE3(token), never the token; an absent or empty token leaves none held, so that no
  // presented token (the empty one included) is accepted.
  void set_admin_token(std::optional<base::ByteView> token);
  bool check_admin_token(base::ByteView token) const;

  // Named counters of "relay_accounting": a missing counter reads 0 and is created by its first
  // change; deltas may be negative and the value is never clamped.
  RelayResult<void> bump(std::string_view key, int64_t delta);
  // As bump for up to four distinct counters, in one statement where their rows exist: every
  // admission and acknowledgement moves three of them.
  using CounterDelta = std::pair<std::string_view, int64_t>;
  RelayResult<void> bump_each(std::initializer_list<CounterDelta> deltas);
  // As bump_each for the last write of an operation that succeeded, whose counters the open
  // batch may then write once for all its jobs, just before its commit: inside a batch the
  // deltas are kept until then (a job dropped by end_job drops its own), outside one they are
  // written at once. The keys must outlive the batch (the counters' names are literals).
  RelayResult<void> bump_each_at_commit(std::initializer_list<CounterDelta> deltas);
  // As bump, for the maintenance operations that answer RelayStoreError.
  StoreResult<void> bump_counter(std::string_view key, int64_t delta);
  StoreResult<Accounting> accounting();

  // page_count × page_size, saturated.
  RelayResult<uint64_t> db_size_bytes();
  // Success when `need` more bytes fit under max_db_bytes (0 = no cap); otherwise counts
  // "rejected_quota" and answers QuotaExceeded.
  RelayResult<void> check_db_cap_for(uint64_t need);
  // Fixed-window limiter: true and `cost` recorded when the window's count plus `cost` stays
  // within `limit`; false and nothing recorded otherwise. A window of 0 allows everything and
  // records nothing; a negative window is a caller error (Internal).
  RelayResult<bool> rate_check(std::string_view key, int64_t now, int64_t window_secs,
                               uint64_t limit, uint64_t cost);

  // Operator invite tokens, compared as exact texts; they never expire.
  RelayResult<bool> has_invite(std::string_view token);
  // Adds the token; a token already there keeps its first creation time.
  RelayResult<void> add_invite_token(std::string_view token, int64_t now);
  // Newest first; of tokens added within one minute the last added comes first.
  RelayResult<std::vector<std::string>> list_invite_tokens();
  // True when a token was removed.
  RelayResult<bool> remove_invite_token(std::string_view token);

  // Mailboxes (mailboxes.h). Owner and read tokens are kept as their BLAKE3 digests; an empty
  // token is Malformed, an unknown mailbox NotFound, a token that matches none Unauthorized.
  // Registers the mailbox for the owner token; registering it again with the same token only
  // records activity, with another token it is Unauthorized (an owner is never replaced).
  RelayResult<void> register_mailbox(std::string_view mailbox, base::ByteView owner_token,
                                     int64_t now);
  RelayResult<void> authorize_owner(std::string_view mailbox, base::ByteView owner_token);
  // Raises last_seen_at to the rounded time; a failure is ignored.
  void touch_mailbox(std::string_view mailbox, int64_t now);
  // Unexpired envelopes in (received_at, rowid) order after the cursor's row, at most
  // poll_page_limit(max) and within the poll budgets. The token is the owner's or the read
  // token (Expired past its last day); an owner's poll also refreshes the prekey bundle.
  // poll_page_after is read_poll followed by record_poll; poll_after answers its page decoded.
  RelayResult<std::vector<Envelope>> poll_after(std::string_view mailbox, base::ByteView token,
                                                uint64_t max,
                                                std::optional<std::string_view> cursor,
                                                int64_t now);
  // A poll's answer in its wire form: the JSON array of the envelopes, each as wire_json writes
  // it (an older relay's kept text in that form as it stands).
  struct PollPage {
    std::string json = "[]";
    size_t envelopes = 0;
  };
  RelayResult<PollPage> poll_page_after(std::string_view mailbox, base::ByteView token,
                                        uint64_t max, std::optional<std::string_view> cursor,
                                        int64_t now);
  // The reading half of a poll, on one snapshot and writing nothing, so that it can run on a
  // read connection.
  struct PollRead {
    PollPage page;
    bool by_owner = false;  // the owner token was presented
    // record_poll would change something: the snapshot's last_seen_at (or, for the owner, the
    // bundle's updated_at) is below the poll's minute.
    bool record_needed = false;
  };
  RelayResult<PollRead> read_poll(std::string_view mailbox, base::ByteView token, uint64_t max,
                                  std::optional<std::string_view> cursor, int64_t now);
  // The writes a poll implies: last_seen_at raised, and for the owner's poll the prekey bundle's
  // updated_at.
  RelayResult<void> record_poll(std::string_view mailbox, bool by_owner, int64_t now);
  // Deletes the listed envelopes of the mailbox and tombstones them, in one transaction;
  // answers how many were held.
  RelayResult<uint32_t> ack(std::string_view mailbox, base::ByteView owner_token,
                            const std::vector<std::string>& envelope_ids, int64_t now);
  // True while an acknowledgement of the envelope's id in its mailbox is within
  // message_ttl_secs + 60 seconds.
  RelayResult<bool> acked_within_tombstone(const Envelope& envelope, int64_t now);
  // An empty read token removes it; `days` 0 sets one without a last day.
  RelayResult<void> set_mailbox_read_token(std::string_view mailbox, base::ByteView owner_token,
                                           base::ByteView read_token, uint32_t days, int64_t now);
  RelayResult<void> set_mailbox_require_token(std::string_view mailbox, base::ByteView owner_token,
                                              bool require);
  // Removes the mailbox's envelopes and prekeys in one transaction; the mailbox stays.
  RelayResult<WipeReceipt> wipe_mailbox(std::string_view mailbox, base::ByteView owner_token);

  // Envelope admission (admission.h), under the relay mode, the mailbox's contact gate, the
  // quotas and the sender's budgets. The first endpoint answers a repeat by the same sender
  // from the held copy; the durable one needs synchronous=FULL and checkpoints after admitting.
  RelayResult<FirstEnqueue> enqueue_with_contact_gate(const Envelope& envelope,
                                                      base::ByteView sender_blind_token,
                                                      std::optional<std::string_view> invite,
                                                      const ContactToken& token, int64_t now);
  RelayResult<DurableEnqueue> enqueue_durable_with_contact_gate(
      const Envelope& envelope, base::ByteView sender_blind_token,
      std::optional<std::string_view> invite, const ContactToken& token, int64_t now);
  // Stores a peer relay's copy; true when it was already held (or acknowledged) here. A copy
  // whose hint is not later than `now` is Expired and not stored.
  RelayResult<bool> enqueue_replica(const Envelope& envelope, int64_t expires_at_hint, int64_t now);

  // Prekeys (prekeys.cpp). Publication stores the bundle and its one-time prekeys in one
  // transaction, registering the mailbox under `owner_token` on its first publication; a
  // generation below the mailbox's floor is Expired. A fetch hands out the earliest key of the
  // newest generation and removes it; the rate limit counts per mailbox, `requester_id` is unused.
  RelayResult<void> publish_prekeys(const messenger_relay_protocol::PrekeyBundleRecord& record,
                                    base::ByteView owner_token, int64_t now);
  RelayResult<messenger_relay_protocol::PrekeyFetchResult> fetch_prekeys(
      std::string_view mailbox, std::string_view requester_id, int64_t now);

  // Content blobs (blobs.cpp), addressed by the lower-case hex BLAKE3 of their bytes and
  // charged to the sender's upload budget. A blob stored again keeps its bytes and creation
  // time and only gains life.
  RelayResult<StoredObject> put_object_with_ttl(std::string_view blob_id, base::ByteView bytes,
                                                base::ByteView sender, int64_t now,
                                                uint64_t life_secs);
  // Size bucket of an attachment blob (life attachment_ttl_secs).
  RelayResult<uint32_t> put_blob_object(std::string_view blob_id, base::ByteView bytes,
                                        base::ByteView sender, int64_t now);
  // Size bucket of a registration bundle (life registration_bundle_ttl_secs).
  RelayResult<uint32_t> put_registration_bundle(std::string_view blob_id, base::ByteView bytes,
                                                base::ByteView sender, int64_t now);
  // As put_blob_object, on disk before it answers: needs synchronous=FULL, then checkpoints.
  RelayResult<StoredObject> put_blob_object_durable(std::string_view blob_id, base::ByteView bytes,
                                                    base::ByteView sender, int64_t now);
  // Nothing when absent or expired.
  RelayResult<std::optional<base::Bytes>> get_blob_object(std::string_view blob_id, int64_t now);

  // Keyed slots (slots.cpp), overwritten in place and kept a year from each write; each answers
  // the new expires_at. A device list older than the stored one is Unauthorized.
  RelayResult<int64_t> put_device_list(std::string_view account, base::ByteView bytes,
                                       int64_t version, int64_t now);
  RelayResult<int64_t> put_group_relay(std::string_view group_id, base::ByteView bytes,
                                       int64_t now);
  RelayResult<int64_t> put_cloud_backup(std::string_view backup_id, base::ByteView bytes,
                                        int64_t now);
  // Nothing when absent; Expired when its deadline has passed (the sweep removes it).
  RelayResult<std::optional<base::Bytes>> get_device_list(std::string_view account, int64_t now);
  RelayResult<std::optional<base::Bytes>> get_group_relay(std::string_view group_id, int64_t now);
  // A download moves the backup's deadline to a year from now when that is later.
  RelayResult<std::optional<SlotRead>> get_cloud_backup_with_deadline(std::string_view backup_id,
                                                                      int64_t now);

  // Short-code invites (invites.cpp): at most max_invite_bytes, max_invite_uses reads and
  // max_invite_ttl_secs; each read consumes a use and the last one deletes the invite.
  RelayResult<InviteGrant> put_invite(std::string_view invite_id, base::ByteView bytes,
                                      uint64_t ttl_secs, uint32_t uses, int64_t now);
  RelayResult<std::optional<base::Bytes>> get_invite(std::string_view invite_id, int64_t now);

  // Lifetime count of token issuances per registration commitment (issuance_quota.cpp): true
  // when one more is granted and counted, false when `limit` is reached or the database is full.
  StoreResult<bool> try_issue_quota(base::ByteView commitment, uint32_t limit, int64_t now);

  // Maintenance (maintenance.cpp), run by the relay's sweeper and statistics handlers.
  StoreResult<AdminStats> admin_stats();
  // Removes what expired at `now` and answers the number of envelopes removed. Every step that
  // deletes counted rows changes its counters in the same transaction. The removal of abandoned
  // mailboxes stops, keeping all of them, when it would take more than half of the registered
  // mailboxes (and at least kMassRemovalFloor) at once, which only a clock that jumped ahead
  // does in one sweep; `mass_removal_accepted` (the operator took such a jump as time gone by)
  // lets it through.
  StoreResult<uint32_t> cleanup_expired(int64_t now, bool mass_removal_accepted = false);
  static constexpr int64_t kMassRemovalFloor = 8;
  // Hands free pages back to the file system; answers by how many bytes the database shrank.
  StoreResult<uint64_t> reclaim();

 private:
  struct PrivateFile;  // the in-memory store's file, removed when the store closes

  RelayStore(sqlite::Connection db, RelayStoreLimits limits, RelayMode mode, bool encrypted);
  sqlite::Result<void> add_to_counter(std::string_view key, int64_t delta);
  sqlite::Result<void> add_to_counters(std::initializer_list<CounterDelta> deltas);
  sqlite::Result<void> add_to_counters(const CounterDelta* deltas, size_t count);
  // bump_each_at_commit for the store's own operations.
  sqlite::Result<void> add_to_counters_at_commit(std::initializer_list<CounterDelta> deltas);
  // Writes the open batch's kept counter deltas, summed per counter.
  sqlite::Result<void> write_batch_counters();
  // After a durable write: a full WAL checkpoint now, or at the batch's commit inside a batch;
  // its own answer does not change what was written. It waits for a checkpoint that another
  // connection runs (LogCheckpointer), which would otherwise make it return at once.
  void force_to_disk();
  friend class LogCheckpointer;

  std::optional<std::array<uint8_t, 32>> admin_token_hash_;
  std::unique_ptr<PrivateFile> private_file_;  // before db_: removed after the connection closes
  std::string path_;                           // what open_reader opens
  std::optional<base::Secret<32>> database_key_;
  sqlite::Connection db_;
  std::shared_ptr<std::mutex> checkpoint_lock_;  // set while a LogCheckpointer runs
  bool batch_open_ = false;
  bool batch_durable_ = false;       // a durable operation ran in the open batch
  bool without_savepoints_ = false;  // the open batch opens no savepoints
  bool rerun_needed_ = false;        // ... and must be run again with them
  int64_t changes_at_job_ = 0;       // the connection's changed rows when the job began
  // held_envelopes within the open batch; forgotten when a job of it rolls back.
  std::optional<int64_t> batch_envelopes_;
  // Counter deltas of the open batch not yet written (bump_each_at_commit), and how many of
  // them there were when the running job began.
  std::vector<CounterDelta> batch_counters_;
  size_t batch_counters_at_job_ = 0;
  std::optional<int64_t> page_size_;         // read once by db_size_bytes
  std::optional<int64_t> noted_write_time_;  // the newest_write_at record as last read or written
  // A committed write of this connection added (or removed) envelope rows.
  void envelope_rows_changed(int64_t delta) {
    if (batch_envelopes_) *batch_envelopes_ += delta;
  }
  RelayStoreLimits limits_;
  bool at_rest_encrypted_ = false;
  RelayMode mode_ = RelayMode::Public;
};

}  // namespace messenger_relay_store
