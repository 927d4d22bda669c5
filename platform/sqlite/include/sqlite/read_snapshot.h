// A read transaction whose end tells whether every page it met read back as it was written.
//
// SQLCipher (3.4, as Debian ships it) hands back a page that fails its authentication zeroed and
// only marks the pager; the statement that read it goes on. On a table or index page the zeros
// then fail the statement as malformed, but the last overflow page of a row has no structure of
// its own: the row's trailing columns read as zeros and no statement fails, so a filter on one
// of them (an expiry time, say) silently drops the row. The mark fails the next page that the
// transaction reads from the file, and when the transaction ends the pager clears it together
// with its whole page cache. That emptied cache is the trace `commit` looks for. Used on the
// connection's thread only; it must not outlive the connection.
#pragma once

#include "sqlite/connection.h"
#include "sqlite/error.h"
#include "sqlite/transaction.h"

namespace sqlite {

class ReadSnapshot {
 public:
  // BEGIN DEFERRED; the connection must have no transaction open.
  static Result<ReadSnapshot> begin(Connection& connection);

  // COMMIT, then SQLITE_CORRUPT when a page read since begin failed its authentication.
  Result<void> commit();

 private:
  ReadSnapshot(Connection& connection, Transaction transaction)
      : connection_(&connection), transaction_(std::move(transaction)) {}

  Connection* connection_;
  Transaction transaction_;
};

}  // namespace sqlite
