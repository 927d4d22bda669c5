/*
 * Applies the process-wide SQLite setting once, inside the initialiser of a function-local static.
 */
#include "library_setup.h"

#include <sqlcipher/sqlite3.h>

namespace sqlite::detail {

void configure_library_once() {
  static const bool configured = [] {
    (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)configured;
}

}  // namespace sqlite::detail
