// The faults of a rehearsal, drawn from its seed: which relays are killed with SIGKILL and when,
// how long each stays down before it starts again on its files, which are cut off from the
// network and which get a full disk, each for its time. Each fault takes a relay of its own, so
// that the faults of one relay never overlap. The same seed and sizes give the same schedule.
// Plain values and a pure function; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace rehearsal {

enum class FaultKind { Kill, Cut, DiskFull };

struct Fault {
  FaultKind kind = FaultKind::Kill;
  size_t relay = 0;
  std::chrono::milliseconds at{0};     // from the start of the traffic
  std::chrono::milliseconds lasts{0};  // down, cut off or full for this long
  bool operator==(const Fault&) const = default;
};

struct FaultCounts {
  size_t relays = 0;
  size_t kills = 0;
  size_t cuts = 0;
  size_t disk_fulls = 0;
  std::chrono::seconds run{0};
  std::chrono::seconds cut_lasts{30};
  std::chrono::seconds disk_full_lasts{30};
};

// The shortest and longest pause of a killed relay before it starts again.
inline constexpr std::chrono::milliseconds kShortestPause{1000};
inline constexpr std::chrono::milliseconds kLongestPause{15000};

// The faults, ordered by start. Kills fall in the first nine tenths of the run; cuts and full
// disks start where they end before the run does. Counts beyond the relays are cut to fit.
std::vector<Fault> draw_faults(uint64_t seed, const FaultCounts& counts);

// "kill relay 3 at 12.345 s for 4.200 s" and the like, for the report.
std::string describe(const Fault& fault);

}  // namespace rehearsal
