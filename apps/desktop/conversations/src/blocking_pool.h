// The shape of the conversation commands that run on the blocking pool: the body gets the
// Backend under the AppState lock for its whole run, and a task that fails answers its text.
#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include "app_lib/app_handle.h"
#include "app_lib/app_state.h"
#include "base/result.h"

namespace app_lib {

template <class Body>
auto locked_on_blocking_pool(const AppHandle& app, Body body)
    -> std::invoke_result_t<Body&, Backend&> {
  auto state = app.state<AppState>();
  auto answer = app.run_blocking([state, body = std::move(body)]() mutable {
    auto backend = state->lock();
    return body(*backend);
  });
  if (!answer) return base::fail(std::move(answer.error().what));
  return std::move(answer).value();
}

}  // namespace app_lib
