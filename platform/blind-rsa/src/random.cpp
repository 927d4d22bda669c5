/*
 * Fills a buffer from the kernel's random generator, looping because getrandom may return fewer
 * bytes than asked.
 */
#include "blind_rsa/random.h"

#include <sys/random.h>

#include <cerrno>

#include "base/result.h"

namespace blind_rsa {

void os_random(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t got = getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      // A signal arrived before any bytes were delivered; nothing is lost by asking again.
      if (errno == EINTR) continue;
      base::fatal("getrandom failed");
    }
    done += static_cast<size_t>(got);
  }
}

}  // namespace blind_rsa
