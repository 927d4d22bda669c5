// The counts-only metrics endpoint: GET /metrics in the Prometheus text format 0.0.4, served
// on its own listener. It names no mailbox, account, envelope or peer. Any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "http/server/router.h"
#include "messenger_relay_server/shared_store.h"
#include "messenger_relay_store/admin_stats.h"

namespace messenger_relay_server {

// Two lines per metric ("# TYPE" and the value); the store's statistics metrics are left out
// when `stats` is absent. The process-wide counters are read as each line is written.
std::string render_metrics(const std::optional<messenger_relay_store::AdminStats>& stats,
                           uint64_t db_bytes, uint64_t db_bytes_limit);

// The router with its one route GET /metrics; the store is read on a read connection.
std::shared_ptr<http::server::Router> build_metrics_router(StoreHandle store);

}  // namespace messenger_relay_server
