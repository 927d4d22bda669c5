// PageDriver: a way to run script in a page of the desktop program and wait on what it shows.
// ShellDriver reaches a window in the test's own process; the journeys' RemotePage reaches the
// window of another process over its automation channel. Both answer eval(); the waiting, and
// PageSteps' clicking and typing on top of it, are written once here. One thread per driver.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"

namespace app_lib::testing {

using namespace std::chrono_literals;

class PageDriver {
 public:
  virtual ~PageDriver() = default;

  // Runs `body` as an async function in the page; the JSON of its value, or the error text.
  virtual base::Result<std::string, std::string> eval(std::string_view body,
                                                      std::chrono::milliseconds timeout = 20s) = 0;
  // Evaluates `condition` until it is true or the time is up; ends as soon as it holds.
  bool wait_until(std::string_view condition, std::chrono::milliseconds timeout = 20s);

 protected:
  // Lets time pass between two looks (the in-process driver runs its main loop meanwhile).
  virtual void pause(std::chrono::milliseconds time) = 0;
};

}  // namespace app_lib::testing
