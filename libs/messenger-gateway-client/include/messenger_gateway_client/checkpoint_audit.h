// The loop that drives a memory's pending checkpoint audit through its gateways: a pass every
// 100 ms at the soonest (as long as the pass took when a step succeeded), 5 s after a pass in
// which every gateway failed, until the audit is no longer pending or the caller asks to stop.
// Runs on its caller's thread; the clock is injectable for tests.
#pragma once

#include <chrono>
#include <functional>
#include <span>
#include <stop_token>
#include <string_view>
#include <thread>

#include "messenger_gateway_client/gateway_client.h"
#include "messenger_gateway_client/proven_headers.h"

namespace messenger_gateway_client::proven_headers {

inline constexpr std::string_view kCheckpointCursorMismatch = "checkpoint cursor mismatch";
inline constexpr std::string_view kCheckpointPageExceedsBudget = "checkpoint page exceeds budget";
inline constexpr uint64_t kAuditPageHeaders = 8;

struct AuditClock {
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<void(std::chrono::milliseconds)> wait = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
};

// `stop_requested` is asked before every pass and after it (the shell's per-pass callback);
// `stop` reaches every page request, so a raised stop also aborts the one in flight.
void drive_checkpoint_audit(ProvenHeaders& memory, std::span<const GatewayClient> gateways,
                            const std::function<bool()>& stop_requested,
                            const AuditClock& clock = {}, std::stop_token stop = {});

}  // namespace messenger_gateway_client::proven_headers
