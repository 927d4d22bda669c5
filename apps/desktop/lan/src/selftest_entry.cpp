#include "app_lib/lan/selftest_entry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace app_lib::lan {

std::optional<std::vector<std::string>> selftest_arguments(std::span<const std::string> args) {
  auto flag = std::find(args.begin(), args.end(), kSelftestFlag);
  if (flag == args.end()) return std::nullopt;
  return std::vector<std::string>(flag + 1, args.end());
}

void maybe_selftest(std::span<const std::string> args, const SelftestHarness& harness) {
  auto rest = selftest_arguments(args);
  if (!rest) return;
  int status = harness(std::move(*rest));
  std::fflush(nullptr);
  std::exit(status);
}

}  // namespace app_lib::lan
