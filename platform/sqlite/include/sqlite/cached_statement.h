// A statement borrowed from its connection's cache (Connection::cached): handed out reset and
// with no bindings, reset and cleared again when dropped. Used by the connection's thread only;
// it must not outlive the connection.
#pragma once

#include <memory>

#include "sqlite/statement.h"

namespace sqlite {

class CachedStatement {
 public:
  CachedStatement(CachedStatement&& other) noexcept;
  CachedStatement& operator=(CachedStatement&&) = delete;
  CachedStatement(const CachedStatement&) = delete;
  CachedStatement& operator=(const CachedStatement&) = delete;
  ~CachedStatement();

  Statement& operator*() { return *statement_; }
  Statement* operator->() { return statement_; }

 private:
  friend class Connection;
  // Borrowed from a cache entry, whose flag marks it taken until this is dropped.
  CachedStatement(Statement* statement, bool* in_use) : statement_(statement), in_use_(in_use) {}
  // Not cached (the text is borrowed already, or the cache is full of borrowed ones).
  explicit CachedStatement(std::unique_ptr<Statement> owned)
      : statement_(owned.get()), owned_(std::move(owned)) {}

  Statement* statement_ = nullptr;  // null once moved from
  bool* in_use_ = nullptr;
  std::unique_ptr<Statement> owned_;
};

}  // namespace sqlite
