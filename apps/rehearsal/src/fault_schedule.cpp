/*
 * Draws a timetable of relay faults from a seed, sorted by start and with no relay hit twice.
 * `draw_faults` shuffles the relays and deals them out to kills, cuts and full disks in turn,
 * taking its random numbers from one `Draws`. The same seed and counts give the same timetable, so
 * reordering the draws changes it for existing seeds.
 */
#include "rehearsal/fault_schedule.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

namespace rehearsal {
namespace {

using std::chrono::milliseconds;

// SplitMix64: a small generator whose sequence for a seed is the same everywhere, unlike the
// standard library's distributions.
class Draws {
 public:
  explicit Draws(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Uniform in [low, high].
  int64_t between(int64_t low, int64_t high) {
    // An empty or one-value range draws nothing, so the sequence does not move on.
    if (high <= low) return low;
    const uint64_t span = uint64_t(high - low) + 1;
    return low + int64_t(next() % span);
  }

 private:
  uint64_t state_;
};

}  // namespace

std::vector<Fault> draw_faults(uint64_t seed, const FaultCounts& counts) {
  Draws draws(seed);
  std::vector<size_t> relays(counts.relays);
  std::iota(relays.begin(), relays.end(), size_t{0});
  // Fisher-Yates: the faulty relays are the first of a shuffled order.
  for (size_t i = relays.size(); i > 1; --i)
    std::swap(relays[i - 1], relays[size_t(draws.between(0, int64_t(i) - 1))]);
  size_t next = 0;
  const int64_t run = milliseconds(counts.run).count();
  std::vector<Fault> faults;
  auto add = [&](FaultKind kind, size_t how_many, int64_t latest_start, auto lasts) {
    // Stops when the relays run out: with 5 relays, 3 kills, 2 cuts and 1 full disk, the full disk
    // is left out.
    for (size_t i = 0; i < how_many && next < relays.size(); ++i) {
      const int64_t at = draws.between(0, std::max<int64_t>(latest_start, 0));
      faults.push_back({kind, relays[next++], milliseconds(at), milliseconds(lasts())});
    }
  };
  add(FaultKind::Kill, counts.kills, run * 9 / 10,
      [&] { return draws.between(kShortestPause.count(), kLongestPause.count()); });
  const int64_t cut = milliseconds(counts.cut_lasts).count();
  // Starts early enough to end within the run: a 60 s cut in 600 s begins by 540 s. A cut longer
  // than the run starts at 0.
  add(FaultKind::Cut, counts.cuts, run - cut, [cut] { return cut; });
  const int64_t full = milliseconds(counts.disk_full_lasts).count();
  add(FaultKind::DiskFull, counts.disk_fulls, run - full, [full] { return full; });
  // Stable, so faults with equal starts keep the order in which they were added.
  std::stable_sort(faults.begin(), faults.end(),
                   [](const Fault& a, const Fault& b) { return a.at < b.at; });
  return faults;
}

std::string describe(const Fault& fault) {
  const char* what = fault.kind == FaultKind::Kill  ? "kill"
                     : fault.kind == FaultKind::Cut ? "cut off"
                                                    : "fill the disk of";
  char line[128];
  std::snprintf(line, sizeof line, "%s relay %zu at %.3f s for %.3f s", what, fault.relay,
                double(fault.at.count()) / 1000, double(fault.lasts.count()) / 1000);
  return line;
}

}  // namespace rehearsal
