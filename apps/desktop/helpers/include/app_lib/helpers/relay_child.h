// The contract between the desktop and every relay server it starts as a child (the local relay
// and the personal relay): no arguments, the desktop's working directory, all three standard
// streams on the null device, and the desktop's whole environment with the relay's own
// variables set on top. The desktop adds what a persistent relay store needs to open when its
// own environment does not say: capacity limits, and for a store without a key the permission
// to keep it unencrypted. Reads the environment; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "process/child.h"

namespace app_lib {

using EnvVar = std::pair<std::string, std::string>;

// The capacity limits given to a relay child's store unless the environment sets its own.
inline constexpr uint64_t kChildRelayMaxDbBytes = 2ull * 1024 * 1024 * 1024;
inline constexpr uint64_t kChildRelayMaxPendingEnvelopes = 200'000;
inline constexpr uint64_t kChildRelayMaxMailboxes = 20'000;

// What the desktop adds to a relay child's variables: TAVRIN_RELAY_METRICS_ADDR "127.0.0.1:0"
// when the environment leaves it empty (two children on the relay's fixed default metrics port
// would refuse each other); each of TAVRIN_RELAY_MAX_DB_BYTES,
// TAVRIN_RELAY_MAX_PENDING_ENVELOPES and TAVRIN_RELAY_MAX_MAILBOXES that the environment leaves
// empty, unless it allows an unbounded store (TAVRIN_RELAY_ALLOW_UNBOUNDED_DB); and for a
// keyless store TAVRIN_RELAY_ALLOW_PLAINTEXT_DB "1" when the environment gives no key
// (TAVRIN_RELAY_DB_KEY, TAVRIN_RELAY_DB_KEY_FILE) and no such permission of its own.
std::vector<EnvVar> relay_child_defaults(bool keyless_store);

// Starts `program` under the contract with `vars` and the child defaults set (the store is keyless
// when `vars` holds no TAVRIN_RELAY_DB_KEY); the system's text when it cannot start.
base::Result<process::Child, std::string> start_relay_child(const std::string& program,
                                                            std::vector<EnvVar> vars);

}  // namespace app_lib
