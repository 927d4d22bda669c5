// Phase: a scope guard that, when the environment variable TAVRIN_PERF_LOG is exactly "1" at
// its creation, writes "<name> <milliseconds with three decimals>" to standard error when it is
// dropped. Read anew for every phase, so timing can be switched while the program runs. One
// guard belongs to one thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace app_lib::perf {

class Phase {
 public:
  explicit Phase(const char* name);
  ~Phase();
  Phase(const Phase&) = delete;
  Phase& operator=(const Phase&) = delete;

 private:
  const char* name_;
  std::optional<std::chrono::steady_clock::time_point> start_;  // absent when timing is off
};

// The line a phase of `elapsed` prints: "switch_total 12.346\n" for 12.3456 ms.
std::string phase_line(std::string_view name, std::chrono::nanoseconds elapsed);

}  // namespace app_lib::perf
