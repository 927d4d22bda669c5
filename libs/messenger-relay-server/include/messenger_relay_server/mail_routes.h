// The relay's mail routes: enqueue (first version and the durable second version with a signed
// storage receipt), the long poll, acknowledgement, and the owner's mailbox controls (wipe,
// tombstone, require-token, read-token). Registered once on the main router by route_table;
// JSON bodies are read on the I/O thread and every store call runs on the store's writer or on
// one of its readers.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "http/server/message.h"
#include "http/server/router.h"
#include "messenger_relay_server/routes.h"

namespace messenger_relay_server {

// The longest a poll waits for mail, whatever "x-wait-ms" asks.
inline constexpr uint64_t kMaxPollWaitMs = 30000;

inline constexpr std::string_view kTombstoneNote =
    "Relay tombstone wipes the mailbox only. On-chain registration is irreversible and is NOT "
    "removed.";

// The first "x-wait-ms" value read as a decimal number of milliseconds (an optional leading "+"
// allowed), cut to kMaxPollWaitMs; 0 when absent, empty, not visible ASCII, or unreadable.
std::chrono::milliseconds poll_wait_budget(const http::server::Request& request);

// POST /v1/mailbox/enqueue, enqueue_v2, poll, ack, wipe, require_token, read_token and
// /v1/tombstone/publish. A stored envelope wakes the waiting polls of its own mailbox only.
void add_mail_routes(http::server::Router& router, const RelayState& state);

}  // namespace messenger_relay_server
