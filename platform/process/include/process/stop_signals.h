// The signals that ask a program of ours to stop (SIGINT, SIGTERM). A program that takes them
// with sigwait blocks them on its first thread, before any other starts, so that every thread
// inherits the mask and none of them is ended by one.
#pragma once

#include <signal.h>

namespace process {

sigset_t stop_signal_set();

// Blocks the stop signals on the calling thread (and so on the threads it starts later) and
// ignores SIGPIPE, whose default would end the program on a peer's closed socket.
void block_stop_signals();

}  // namespace process
