// The local relay: when the desktop's environment asks for one (TAVRIN_RELAY_ADDR, or
// TAVRIN_DEV_LOCAL_RELAY exactly "1" for 127.0.0.1:8090), the set-up sequence starts the relay
// server as a child on that loopback address unless something answers there already. The
// child's store "relay-local.sqlite" lies in the state root; the child is not stopped by the
// desktop and outlives it, and a waiter thread reaps it should it end while the desktop runs.
// Runs on a thread of its own; touches no shared state.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>

namespace app_lib {

inline constexpr std::string_view kLocalRelayDefaultAddress = "127.0.0.1:8090";
inline constexpr std::string_view kLocalRelayOperator = "локальный (self-host)";
inline constexpr std::string_view kLocalRelayStore = "relay-local.sqlite";
inline constexpr std::chrono::milliseconds kLocalRelayProbeTimeout{300};

// What ensure_local_relay did.
enum class LocalRelayStart {
  NotAsked,          // no address requested
  Unresolved,        // the address names nothing
  NotLoopback,       // its first resolved address is not a loopback address
  AlreadyListening,  // something answers there: nothing started
  Launched,
  LaunchFailed,
};

// Receives the "[tavrin]" diagnostics without the tag; may be called from the waiter thread.
using LocalRelayReport = std::function<void(std::string_view message)>;
// Writes "[tavrin] <message>" to standard error.
void report_to_stderr(std::string_view message);

// Starts the local relay as the environment asks: "launched local relay: {program} on
// {address}" or "could not launch local relay ({program}): {error}", and later, when the child
// ends, "local relay exited ({status}): {program} on {address}".
LocalRelayStart ensure_local_relay(const std::filesystem::path& state_root,
                                   const LocalRelayReport& report = report_to_stderr);

}  // namespace app_lib
