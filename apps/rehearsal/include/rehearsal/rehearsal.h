// A whole rehearsal: the network up, the clients made and paired, the traffic for its time
// with the fault schedule acting on the relays, the drain, and the report on standard output,
// whose last line is the tally's closing line. Runs on the calling thread (which also carries
// out the faults), with a thread per conversation while the traffic lasts.
#pragma once

#include <string>

#include "rehearsal/options.h"

namespace rehearsal {

// 0 when every message accepted by the relays was shown to each recipient exactly once (and at
// least one was), 1 otherwise, with what went wrong on standard error. SIGINT or SIGTERM, which
// the caller has blocked on every thread, ends the run early with its relays stopped.
int run(const Options& options, const std::string& relay_program);

}  // namespace rehearsal
