// Row-level helpers shared by the mailbox, poll, admission and replica sources: the mailbox's
// columns, the envelope row and its quotas. Run on the store's connection under its caller's lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "messenger_relay_store/admission.h"
#include "messenger_relay_store/relay_store.h"
#include "sqlite/connection.h"

namespace messenger_relay_store::detail {

// a + b, held at the largest signed 64-bit value.
int64_t saturating_add(int64_t a, int64_t b);
// An unsigned limit as a signed time or size, held at the largest signed 64-bit value.
int64_t clamp_to_int64(uint64_t value);

// What an admission reads of its mailbox's row, read once: nothing an admission or a replica
// writes before it stores its row changes these columns, and the writer's connection is the
// only one that writes.
struct MailboxAdmission {
  int64_t rowid = 0;  // where credit_mailbox finds the row again without its key's index
  bool require_token = false;
  int64_t total_bytes = 0;
  int64_t envelope_count = 0;
};
// The row of the mailbox, or nothing when there is no such mailbox.
sqlite::Result<std::optional<MailboxAdmission>> mailbox_admission_of(sqlite::Connection& db,
                                                                     std::string_view mailbox);

// The quotas a new row must pass, in order: rows of the mailbox (QuotaExceeded), its bytes
// (MailboxFull), rows of the relay and the database size (QuotaExceeded), each read from the
// kept counts, so that no check walks the rows. Counts nothing.
RelayResult<void> new_row_quotas(RelayStore& store, const MailboxAdmission& mailbox, uint64_t size);

// Inserts the envelope's row in its compact form (a row without a retry token hash is a
// replica's); false when the id, or the nonce within the mailbox, is held already.
sqlite::Result<bool> insert_envelope_row(sqlite::Connection& db, const Envelope& envelope,
                                         uint64_t size, int64_t received_at, int64_t expires_at,
                                         const std::array<uint8_t, 32>* retry_hash);

// The single-row updates below fail (OR FAIL) before they write anything, so SQLite keeps no
// statement journal for them (see RelayStore::add_to_counter).

// Adds the row to the mailbox's envelope_count and its size to total_bytes, and raises its
// last_seen_at; `mailbox` is what mailbox_admission_of read in the same operation.
sqlite::Result<void> credit_mailbox(sqlite::Connection& db, const MailboxAdmission& mailbox,
                                    uint64_t size, int64_t seen_at);

// Raises last_seen_at of the mailbox to `seen_at` where it is lower.
sqlite::Result<void> raise_last_seen(sqlite::Connection& db, std::string_view mailbox,
                                     int64_t seen_at);

}  // namespace messenger_relay_store::detail
