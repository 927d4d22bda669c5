/*
 * Compares byte strings without an early exit and clears memory with a call the compiler may not
 * drop.
 */
#include "base/bytes.h"

#include <cstring>

#include "base/result.h"
#include "base/secret.h"

namespace base {

bool constant_time_equal(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  // Volatile keeps the loop from being cut short at the first difference.
  volatile uint8_t diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff = diff | (a[i] ^ b[i]);
  return diff == 0;
}

void wipe(void* data, size_t size) {
  if (size != 0) explicit_bzero(data, size);
}

void fatal_secret_size() { fatal("Secret: wrong number of bytes"); }

}  // namespace base
