// A named savepoint on one connection that rolls back to its start when dropped unless it was
// released. Outside a transaction it begins a deferred one, which its release commits; inside
// one it nests. Used on the connection's thread only; it must not outlive the connection.
#pragma once

#include <string>
#include <string_view>

#include "sqlite/connection.h"
#include "sqlite/error.h"

namespace sqlite {

class Savepoint {
 public:
  // Executes "SAVEPOINT <name>"; the name is quoted as an identifier.
  static Result<Savepoint> begin(Connection& connection, std::string_view name);

  Savepoint(Savepoint&& other) noexcept;
  Savepoint& operator=(Savepoint&&) = delete;
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  ~Savepoint();

  // Executes "RELEASE <name>". When that commits the outermost transaction and the commit
  // fails, the savepoint stays open and dropping it rolls it back.
  Result<void> release();

 private:
  Savepoint(Connection& connection, std::string quoted)
      : connection_(&connection), quoted_(std::move(quoted)) {}

  Connection* connection_;  // null once released or moved from
  std::string quoted_;
};

}  // namespace sqlite
