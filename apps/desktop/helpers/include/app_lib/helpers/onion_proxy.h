// The onion SOCKS proxy `tavrin-arti-proxy`, a sibling program with an embedded Tor engine: it
// picks its own local port and prints it on its standard output ("ARTI_SOCKS_PORT=<port>").
// The desktop starts it after an unlock when the identity needs onion routes, or on demand, and
// holds one in Backend::arti; it runs until it dies. The wait for its port is bounded, its
// output is drained afterwards, and a proxy that has ended is not taken for a held one.
// `launch_arti_proxy` blocks its thread and never runs under the AppState lock.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "app_lib/app_state.h"
#include "base/result.h"

namespace app_lib {

class AppHandle;

inline constexpr std::string_view kArtiPortPrefix = "ARTI_SOCKS_PORT=";
inline constexpr std::string_view kArtiProxyPrefix = "socks5h://127.0.0.1:";
inline constexpr std::string_view kArtiNoPort = "arti proxy exited before reporting a port";
inline constexpr std::string_view kArtiStopped = "arti proxy start stopped";
inline constexpr std::chrono::seconds kArtiPortWait{60};

// The port a line of the proxy's output reports: the prefix, then a decimal number from 0 to
// 65535 (a leading "+" allowed) with white space around it; nothing for any other line.
std::optional<uint16_t> arti_port_line(std::string_view line);

// Starts the proxy (TAVRIN_ARTI_BIN, else beside the executable, else along PATH) and waits at
// most `wait` for its port line; the proxy, or the error text. A proxy that ends or stays
// silent is killed and reaped, as is one whose wait is stopped (kArtiStopped, within 100 ms).
base::Result<ArtiProc, std::string> launch_arti_proxy(
    std::chrono::milliseconds wait = kArtiPortWait, std::stop_token stop = {});

// The proxy the Backend holds, when it still runs; one that has ended is dropped first.
const ArtiProc* running_onion_proxy(Backend& backend);

// Whether the open identity needs the proxy: its relay list has an onion endpoint, or it belongs
// to the ghost compartment and owes a rotation recovery or a chain-first walk.
bool needs_onion_proxy(Backend& backend);

// After an unlock: when the identity needs the proxy and none runs, starts one as a background
// task, stores it (an extra one is dropped), retries a pending rotation and publishes the own
// mailbox; "[arti] …" lines on standard error. Stopped with the background tasks, it kills the
// proxy it started and stores nothing. Called without the AppState lock; returns at once.
void maybe_start_arti_background(const AppHandle& app);

// The command `start_onion_engine`: the address of the running proxy, started first when none
// runs, under a network lease.
base::Result<std::string, std::string> start_onion_engine(const AppHandle& app);
// The command `onion_engine_status`: whether a proxy runs.
bool onion_engine_status(AppState& state);

}  // namespace app_lib
