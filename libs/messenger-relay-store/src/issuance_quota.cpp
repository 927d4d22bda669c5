#include "db.h"
#include "messenger_relay_store/conventions.h"
#include "messenger_relay_store/relay_store.h"

namespace messenger_relay_store {

using detail::store_error;

StoreResult<bool> RelayStore::try_issue_quota(base::ByteView commitment, uint32_t limit,
                                              int64_t now) {
  // A full database refuses, whatever the reason the cap check gives.
  if (!check_db_cap_for(0)) return false;
  auto grant = [&]() -> sqlite::Result<bool> {
    auto read = TRY(db_.prepare("SELECT issued FROM token_issue_quota WHERE commitment = ?1;"));
    TRY(read.bind_blob(1, commitment));
    bool exists = TRY(read.step());
    // A stored count that reads negative is refused rather than granted afresh.
    bool spent = exists && uint64_t(read.column_int64(0)) >= limit;
    read.reset();
    if (spent) return false;
    if (!exists && limit == 0) return false;
    auto write = TRY(db_.prepare(
        exists ? "UPDATE token_issue_quota SET issued = issued + 1 WHERE commitment = ?1;"
               : "INSERT INTO token_issue_quota(commitment, issued, first_at) VALUES(?1, 1, ?2);"));
    TRY(write.bind_blob(1, commitment));
    if (!exists) TRY(write.bind_int64(2, floor_to_minute(now)));
    TRY(write.run());
    return true;
  };
  return store_error(grant());
}

}  // namespace messenger_relay_store
