/*
 * Takes in a replica of an envelope for a mailbox registered here: the refusals run first, then
 * one write unit adds the row and its counters. The result is true when nothing needed storing and
 * false when a new row went in.
 */
#include "db.h"
#include "mail_db.h"
#include "messenger_relay_store/conventions.h"
#include "messenger_relay_store/relay_store.h"
#include "write_unit.h"

namespace messenger_relay_store {

using detail::internal;

RelayResult<bool> RelayStore::enqueue_replica(const Envelope& envelope, int64_t expires_at_hint,
                                              int64_t now) {
  const auto& mailbox = envelope.header.recipient_mailbox;
  // Only size and quota refusals are counted; if the count itself fails, that error is returned
  // instead.
  auto refuse = [&](RelayError error) -> RelayResult<bool> {
    TRY(bump("rejected_quota", 1));
    return base::fail(error);
  };
  if (mode_ != RelayMode::Public) return base::fail(RelayError::InviteRequired);
  auto row = TRY(internal(detail::mailbox_admission_of(db_, mailbox)));
  if (!row) return base::fail(RelayError::NotFound);
  if (row->require_token) return base::fail(RelayError::TokenRequired);
  uint64_t size = charged_size(envelope);
  if (size > limits_.max_envelope_bytes) return refuse(RelayError::TooLarge);
  // Comes before the expiry check, so an already acked copy answers true even when its hint has
  // passed.
  if (TRY(acked_within_tombstone(envelope, now))) return true;
  // A copy past the expiry its sender gave it would live on here after the original is gone.
  if (expires_at_hint <= now) return base::fail(RelayError::Expired);
  if (auto quotas = detail::new_row_quotas(*this, *row, size); !quotas) {
    if (quotas.error() == RelayError::Internal) return base::fail(RelayError::Internal);
    return refuse(quotas.error());
  }
  int64_t received_at = floor_to_minute(now);
  int64_t longest = expiry_after(now, detail::clamp_to_int64(limits_.message_ttl_secs));
  // With now 1000, a hint of 1010 passes the check above but floors to 960, already past; the
  // outer max prevents that.
  int64_t expires_at =
      std::max(std::min(longest, floor_to_minute(expires_at_hint)), expiry_after(now, 60));

  // The row and the byte counters go in together or not at all.
  auto store = [&]() -> sqlite::Result<bool> {
    auto tx = TRY(detail::WriteUnit::begin(db_, sqlite::TransactionKind::Deferred));
    // No row was added, so the unit ends uncommitted and no counter moves.
    if (!TRY(detail::insert_envelope_row(db_, envelope, size, received_at, expires_at, nullptr))) {
      return true;
    }
    TRY(detail::credit_mailbox(db_, *row, size, received_at));
    TRY(add_to_counters({{"stored_bytes", detail::clamp_to_int64(size)},
                         {"replicas_received", 1},
                         {detail::kHeldEnvelopes, 1}}));
    TRY(tx.commit());
    return false;
  };
  bool held = TRY(internal(store()));
  // Reached only after the commit succeeded.
  if (!held) envelope_rows_changed(1);
  return held;
}

}  // namespace messenger_relay_store
