#include "app_lib/perf/phase.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace app_lib::perf {

Phase::Phase(const char* name) : name_(name) {
  const char* flag = std::getenv("TAVRIN_PERF_LOG");
  if (flag && std::strcmp(flag, "1") == 0) start_ = std::chrono::steady_clock::now();
}

Phase::~Phase() {
  if (!start_) return;
  std::string line = phase_line(name_, std::chrono::steady_clock::now() - *start_);
  std::fwrite(line.data(), 1, line.size(), stderr);  // one write, so lines do not interleave
}

std::string phase_line(std::string_view name, std::chrono::nanoseconds elapsed) {
  double ms = std::chrono::duration<double>(elapsed).count() * 1000.0;
  char number[32];
  std::snprintf(number, sizeof number, "%.3f", ms);
  return std::string(name) + " " + number + "\n";
}

}  // namespace app_lib::perf
