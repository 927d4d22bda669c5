// The frame of the interface's asynchronous LAN commands: a network lease first (refused at
// once, without running the body, while a relay or proxy settings change is applied or waits),
// then the body as one task on the blocking pool, where its network calls block that pool
// thread; the lease goes back when the task has ended, however it ended, and only then is the
// answer given. Called on the asynchronous runtime; the body runs on the blocking pool.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "app_lib/app_handle.h"
#include "app_lib/app_state.h"
#include "app_lib/network_operation.h"
#include "base/result.h"

namespace app_lib {

// The answer of every LAN command but lan_chain_note while no profile is unlocked.
inline constexpr std::string_view kLocked = "locked";

// Fails with kLocked without an open profile database.
inline base::Result<void, std::string> require_unlocked(const Backend& backend) {
  if (!backend.db) return base::fail(std::string(kLocked));
  return base::ok();
}

// Runs `task` on the blocking pool and waits for it to end; TaskFailed when it threw. Compiled
// once for every command, whatever its answer's type, as the pool's frame is much code.
base::Result<void, TaskFailed> run_on_blocking_pool(const AppHandle& app,
                                                    std::function<void()> task);

// `body` takes the AppState and answers a base::Result with a text error. A body that throws is
// answered "<name> blocking task failed".
template <class Body>
auto network_command(const AppHandle& app, std::string_view name, Body body)
    -> std::invoke_result_t<Body&, AppState&> {
  auto state = app.state<AppState>();
  auto lease = begin_network_operation(*state);
  if (!lease) return base::fail(std::move(lease).error());
  // This thread waits for the task, so the task may fill an answer on its stack.
  std::optional<std::invoke_result_t<Body&, AppState&>> answer;
  auto ran = run_on_blocking_pool(app, [&] { answer.emplace(body(*state)); });
  { auto released = std::move(lease).value(); }
  if (!ran) return base::fail(std::string(name) + " blocking task failed");
  return std::move(*answer);
}

}  // namespace app_lib
