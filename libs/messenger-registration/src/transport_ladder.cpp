/*
 * Lists the transports in order: direct unless the input is ghost, then the bridges, then the VPN
 * if configured.
 */
#include "messenger_registration/transport_ladder.h"

#include <algorithm>

#include "base/utf8.h"

namespace messenger_registration::transport_ladder {

std::vector<Transport> ladder(const LadderInput& input) {
  std::vector<Transport> rungs;
  if (!input.ghost) rungs.emplace_back(Direct{});
  std::vector<std::string_view> lines(input.bridges.begin(), input.bridges.end());
  // Moves obfs4 bridges ahead of the others; being stable, it keeps the given order within each
  // group.
  std::stable_partition(lines.begin(), lines.end(), is_obfs4);
  for (std::string_view line : lines) {
    if (base::trim_start(line).empty()) continue;
    rungs.emplace_back(Bridge{std::string(line)});
  }
  if (input.vpn_configured) rungs.emplace_back(Vpn{});
  return rungs;
}

// Leading space and letter case are ignored, and a line shorter than five characters simply
// compares unequal.
bool is_obfs4(std::string_view line) {
  return base::ascii_lower(base::trim_start(line).substr(0, 5)) == "obfs4";
}

}  // namespace messenger_registration::transport_ladder
