// The error of every SQLite call: the result code and the message the library gave with it.
// Plain value; any thread.
#pragma once

#include <string>

#include "base/result.h"

namespace sqlite {

struct Error {
  int code = 0;         // primary SQLite result code, e.g. 5 for SQLITE_BUSY
  std::string message;  // the library's text; never holds key material
};

// "sqlite error <code>: <message>".
std::string display(const Error& error);

template <class T>
using Result = base::Result<T, Error>;

}  // namespace sqlite
