/*
 * Polls a page condition, wrapped in Boolean(), with a 20 ms pause between tries until it yields
 * true or the time is up; a failed evaluation counts as not yet true.
 */
#include "app_lib/shell/testing/page_driver.h"

namespace app_lib::testing {

bool PageDriver::wait_until(std::string_view condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string body = "return Boolean(" + std::string(condition) + ");";
  while (std::chrono::steady_clock::now() < deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    auto value = eval(body, left);
    if (value && *value == "true") return true;
    pause(20ms);
  }
  return false;
}

}  // namespace app_lib::testing
