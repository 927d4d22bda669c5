// The asynchronous session commands' shared step: the body runs with the AppState on the
// blocking pool (its relay requests and key derivations block), and a body that throws answers
// "<command> blocking task failed".
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "app_lib/app_handle.h"
#include "app_lib/app_state.h"
#include "base/result.h"

namespace app_lib {

template <class F>
auto on_blocking_pool(const AppHandle& app, std::string_view command, F body)
    -> std::invoke_result_t<F&, AppState&> {
  auto state = app.state<AppState>();
  auto answer = app.run_blocking([&] { return body(*state); });
  if (!answer) return base::fail(std::string(command) + " blocking task failed");
  return std::move(answer).value();
}

}  // namespace app_lib
