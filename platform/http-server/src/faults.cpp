/*
 * Keeps one process-wide tally of connection faults that threads may raise and read without a
 * lock.
 */
#include "http/server/faults.h"

#include <atomic>

namespace http::server {

namespace {

std::atomic<uint64_t> faults{0};

}  // namespace

uint64_t connection_faults() { return faults.load(std::memory_order_relaxed); }

void count_connection_fault() { faults.fetch_add(1, std::memory_order_relaxed); }

}  // namespace http::server
