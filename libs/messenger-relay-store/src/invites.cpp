/*
 * Stores invites that can be fetched a limited number of times before they expire. put_invite
 * clamps the requested lifetime and uses to the configured limits and returns what was granted;
 * get_invite hands out the bytes and spends one use in the same call. An invite with no uses left
 * has no row, since the last fetch deletes it.
 */
#include <algorithm>

#include "db.h"
#include "messenger_relay_store/conventions.h"
#include "messenger_relay_store/relay_store.h"
#include "object_limits.h"

namespace messenger_relay_store {

using detail::internal;

RelayResult<InviteGrant> RelayStore::put_invite(std::string_view invite_id, base::ByteView bytes,
                                                uint64_t ttl_secs, uint32_t uses, int64_t now) {
  if (invite_id.empty() || invite_id.size() > kMaxSlotIdBytes) {
    return base::fail(RelayError::Malformed);
  }
  if (bytes.empty() || bytes.size() > limits_.max_invite_bytes) {
    return base::fail(RelayError::TooLarge);
  }
  TRY(check_db_cap_for(0));
  InviteGrant grant;
  // Out-of-range requests are adjusted, not refused: with a limit of 5, a request for 0 uses gets
  // 1 and a request for 9 gets 5.
  grant.uses = std::min(std::max<uint32_t>(uses, 1), limits_.max_invite_uses);
  grant.ttl_secs = std::min(std::max<uint64_t>(ttl_secs, 1), limits_.max_invite_ttl_secs);
  const int64_t created = floor_to_minute(now);
  // The minimum life applies to the expiry only. A granted ttl_secs below kMinObjectLifeSecs is
  // returned as it is, while expires_at lies further ahead.
  grant.expires_at =
      detail::add_saturating(created, std::max<uint64_t>(grant.ttl_secs, kMinObjectLifeSecs));
  // A rewritten invite keeps its first creation time.
  auto write = [&]() -> sqlite::Result<void> {
    // REPLACE deletes the old row, so the bytes, expiry and uses all start afresh. The creation
    // time survives only because the subquery reads it before that deletion.
    auto statement = TRY(db_.prepare(
        "INSERT OR REPLACE INTO invites(invite_id, bytes, size_bytes, created_at, expires_at,"
        " uses_left) VALUES(?1, ?2, ?3,"
        " COALESCE((SELECT created_at FROM invites WHERE invite_id = ?1), ?4), ?5, ?6);"));
    TRY(statement.bind_text(1, invite_id));
    TRY(statement.bind_blob(2, bytes));
    TRY(statement.bind_int64(3, int64_t(bytes.size())));
    TRY(statement.bind_int64(4, created));
    TRY(statement.bind_int64(5, grant.expires_at));
    TRY(statement.bind_int64(6, int64_t(grant.uses)));
    return statement.run();
  };
  TRY(internal(write()));
  return grant;
}

// Not a plain read: each successful call spends a use. An invite with 2 uses is updated to 1 by
// the first call and deleted by the second; a third finds nothing.
RelayResult<std::optional<base::Bytes>> RelayStore::get_invite(std::string_view invite_id,
                                                               int64_t now) {
  auto take = [&]() -> sqlite::Result<std::optional<base::Bytes>> {
    auto read = TRY(
        db_.prepare("SELECT bytes, uses_left FROM invites WHERE invite_id = ?1 AND expires_at > ?2"
                    " AND uses_left > 0;"));
    TRY(read.bind_text(1, invite_id));
    TRY(read.bind_int64(2, now));
    // Unknown, expired and used-up invites look alike to the caller, and nothing is written for
    // them.
    if (!TRY(read.step())) return std::optional<base::Bytes>();
    base::Bytes bytes = read.column_blob(0);
    int64_t uses_left = read.column_int64(1);
    // Both columns are copied out first, because a reset statement has no current row. The reset
    // ends the read before the same row is changed.
    read.reset();
    // The last use removes the invite.
    auto consume = TRY(db_.prepare(uses_left > 1 ? "UPDATE invites SET uses_left = uses_left - 1"
                                                   " WHERE invite_id = ?1;"
                                                 : "DELETE FROM invites WHERE invite_id = ?1;"));
    TRY(consume.bind_text(1, invite_id));
    TRY(consume.run());
    return std::optional<base::Bytes>(std::move(bytes));
  };
  return internal(take());
}

}  // namespace messenger_relay_store
