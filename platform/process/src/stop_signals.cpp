/*
 * Blocks SIGINT and SIGTERM on the calling thread, and so on threads it starts later, and ignores
 * SIGPIPE process-wide.
 */
#include "process/stop_signals.h"

#include <pthread.h>

namespace process {

sigset_t stop_signal_set() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

void block_stop_signals() {
  const sigset_t signals = stop_signal_set();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace process
