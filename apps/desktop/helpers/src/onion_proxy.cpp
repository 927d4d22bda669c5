/*
 * Launches the proxy, reads its output up to the port line and wraps the process in an ArtiProc
 * whose closures share it. The background task and the command take the same path: look for a
 * running proxy under the AppState lock, launch with the lock released, then lock again and let
 * store_proxy decide which proxy stays, since another may have been stored meanwhile. The one not
 * kept waits in a `surplus` declared outside the locked block, so it is destroyed only after the
 * lock is released.
 */
#include "app_lib/helpers/onion_proxy.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "app_lib/app_handle.h"
#include "app_lib/background_tasks.h"
#include "app_lib/helpers/program_lookup.h"
#include "app_lib/lan/rootless_walk.h"
#include "app_lib/network_operation.h"
#include "app_lib/unlock_steps.h"
#include "base/log.h"
#include "base/utf8.h"
#include "messenger_app/face/rotation.h"
#include "process/child.h"

namespace app_lib {
namespace {

using Clock = std::chrono::steady_clock;

// How often the wait for the port line looks at its stop.
constexpr std::chrono::milliseconds kStopCheck{100};

// The proxy's process once it runs: the workers' fetch rounds ask whether it still runs while
// the program's threads may stop it.
struct ProxyProcess {
  explicit ProxyProcess(process::Child started) : child(std::move(started)) {}
  std::mutex mutex;
  process::Child child;  // under mutex once the proxy is handed out
};

// Keeps a newly launched proxy unless one is held by now; otherwise it goes to `surplus`, to be
// killed after the lock is let go.
void store_proxy(Backend& backend, ArtiProc launched, std::optional<ArtiProc>& surplus) {
  if (running_onion_proxy(backend)) {
    surplus.emplace(std::move(launched));
  } else {
    // running_onion_proxy has already dropped a proxy that ended, so nothing running is replaced
    // here.
    backend.arti.emplace(std::move(launched));
  }
}

}  // namespace

std::optional<uint16_t> arti_port_line(std::string_view line) {
  if (!line.starts_with(kArtiPortPrefix)) return std::nullopt;
  std::string_view digits = base::trim(line.substr(kArtiPortPrefix.size()));
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // Five digits hold every port and keep the sum at 99999 or less, so it cannot overflow. "70000"
  // passes here and falls at the range check; "+9050" gives 9050.
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  uint32_t port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + uint32_t(c - '0');
  }
  if (port > 65535) return std::nullopt;
  return uint16_t(port);
}

base::Result<ArtiProc, std::string> launch_arti_proxy(std::chrono::milliseconds wait,
                                                      std::stop_token stop) {
  std::string program = find_sibling_program(kArtiProgramVar, kArtiProgramName);
  auto started = process::Child::spawn({.program = program,
                                        .in = process::Stream::Inherit,
                                        .out = process::Stream::Pipe,
                                        .err = process::Stream::Null});
  if (!started) return base::fail(std::move(started).error());
  // Shared by both closures of the returned ArtiProc. Until that return no other thread knows the
  // process, so the loop uses it without the mutex.
  auto proxy = std::make_shared<ProxyProcess>(std::move(started).value());
  process::Child* child = &proxy->child;

  auto deadline = Clock::now() + wait;
  while (true) {
    if (stop.stop_requested()) {
      child->kill_and_reap();
      return base::fail(std::string(kArtiStopped));
    }
    using Kind = process::ReadLineError::Kind;
    // Waits in slices of at most 100 ms, so that a stop is noticed between reads. The deadline is
    // fixed before the loop: lines without a port do not extend it.
    auto line = child->read_line(std::min(deadline, Clock::now() + kStopCheck));
    if (!line) {
      // A time-out before the deadline only ends one slice. Any other error, or a time-out at the
      // deadline, ends the wait, and the child is reaped before the error is returned.
      if (line.error().kind == Kind::TimedOut && Clock::now() < deadline) continue;
      child->kill_and_reap();
      switch (line.error().kind) {
        case Kind::Ended:
          return base::fail(std::string(kArtiNoPort));
        case Kind::TimedOut:
          return base::fail("arti proxy reported no port within " + std::to_string(wait.count()) +
                            " ms");
        case Kind::Failed:
          return base::fail(line.error().text);
      }
    }
    if (auto port = arti_port_line(*line)) {
      // It keeps writing; a closed pipe would end it at its next line.
      child->drain_output();
      return ArtiProc(
          std::string(kArtiProxyPrefix) + std::to_string(*port),
          [proxy] {
            std::lock_guard lock(proxy->mutex);
            proxy->child.kill_and_reap();
          },
          [proxy] {
            std::lock_guard lock(proxy->mutex);
            auto ended = proxy->child.try_wait();
            // True means ended: a wait that fails counts the same as one that yields an exit
            // status.
            return !ended || ended->has_value();
          });
    }
  }
}

// Can reset backend.arti, so the caller holds the AppState lock, and the pointer is good only
// until the held proxy is dropped or replaced.
const ArtiProc* running_onion_proxy(Backend& backend) {
  if (backend.arti && !backend.arti->running()) backend.arti.reset();
  return backend.arti ? &*backend.arti : nullptr;
}

bool needs_onion_proxy(Backend& backend) {
  if (!backend.db) return false;
  messenger_app::face::Profile& db = *backend.db;
  if (backend.face().relays().has_onion_endpoint(db)) return true;
  // Outside the ghost compartment only an onion endpoint, checked above, calls for the proxy.
  if (backend.face().rotation().current_compartment(db) != messenger_app::face::Compartment::Ghost)
    return false;
  return backend.face().rotation().rotation_recovery_pending(db) ||
         lan::rootless_walk_due(backend.face(), db, messenger_app::face::TransportConfig::direct())
             .has_value();
}

void maybe_start_arti_background(const AppHandle& app) {
  auto state = app.state<AppState>();
  {
    auto backend = state->lock();
    if (running_onion_proxy(*backend) || !needs_onion_proxy(*backend)) return;
  }
  bool started = start_background_task([app, state](std::stop_token stop) {
    auto launched = launch_arti_proxy(kArtiPortWait, stop);
    if (!launched) {
      base::diag("arti", "engine start failed: " + launched.error());
      return;
    }
    std::optional<ArtiProc> surplus;
    {
      auto backend = state->lock();
      // Stopped meanwhile (the program quits): the new proxy is killed, not left behind.
      if (stop.stop_requested()) {
        surplus.emplace(std::move(launched).value());
        return;
      }
      store_proxy(*backend, std::move(launched).value(), surplus);
      // Both steps follow store_proxy, so a proxy is held by the time they run, whichever launch
      // won.
      backend->unlock_steps.retry_pending_identity_rotation(app);
      backend->unlock_steps.ensure_and_publish_mailbox(*backend);
      base::diag("arti", "embedded Tor engine up");
    }
  });
  if (!started) base::diag("arti", "engine start failed: no thread");
}

base::Result<std::string, std::string> start_onion_engine(const AppHandle& app) {
  auto state = app.state<AppState>();
  auto lease = TRY(begin_network_operation(*state));
  {
    auto backend = state->lock();
    if (const ArtiProc* held = running_onion_proxy(*backend)) return held->proxy_url;
  }
  auto launched = app.run_blocking([] { return launch_arti_proxy(); });
  // Two layers of failure: the outer result says whether the blocking task ran, the inner one
  // whether the proxy came up.
  if (!launched) return base::fail("arti task: " + launched.error().what);
  if (!*launched) return base::fail("arti bootstrap failed: " + launched->error());
  std::optional<ArtiProc> surplus;
  std::string address;
  {
    auto backend = state->lock();
    store_proxy(*backend, std::move(*launched).value(), surplus);
    // Taken from the held proxy, not the launched one: if another was stored first, the new one
    // ends with `surplus` and its port with it.
    address = backend->arti->proxy_url;
    backend->unlock_steps.retry_pending_identity_rotation(app);
  }
  return address;
}

bool onion_engine_status(AppState& state) {
  auto backend = state.lock();
  return running_onion_proxy(*backend) != nullptr;
}

}  // namespace app_lib
