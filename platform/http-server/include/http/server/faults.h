// Faults that ended a single connection of a server: an exception met while reading, handling or
// answering one request. The connection is closed (answered 431 or 500 first where it still can
// be) and every other connection goes on. Process-wide counts over all servers; any thread.
#pragma once

#include <cstdint>

namespace http::server {

uint64_t connection_faults();
void count_connection_fault();

}  // namespace http::server
