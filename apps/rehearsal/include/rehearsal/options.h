// What a network rehearsal runs: how many relays and clients, for how long and at what rate, the
// faults it injects and the seed they are drawn from, and where it keeps its files. Parsed from
// the command line of tavrin-rehearsal. Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace rehearsal {

struct Options {
  size_t relays = 30;
  size_t clients = 60;
  unsigned run_secs = 180;
  // Messages each conversation carries per minute, from its members in turn.
  unsigned messages_per_minute = 6;
  // Every n-th message of a conversation is a small file instead of a text; 0: texts only.
  unsigned file_every = 5;
  // How long after the last send a message may still arrive before it counts as lost.
  unsigned drain_secs = 90;
  // The faults: relays killed and restarted, relays cut off, relays whose disk fills.
  size_t kills = 10;
  size_t cuts = 5;
  size_t disk_fulls = 1;
  unsigned cut_secs = 30;
  unsigned disk_full_secs = 30;
  // A full disk is a filled tmpfs where one can be mounted; off, always the lowered store cap.
  bool tmpfs = true;
  // Drawn at random and printed when not given, so that a run can be replayed.
  std::optional<uint64_t> seed;
  std::filesystem::path dir = "rehearsal";
  bool keep_dir = false;
};

// The short variant that the test suite runs: 6 relays, 8 clients, 45 s, one kill, one cut.
Options short_options();

// The options of `args` (the program's arguments after its name), or what is wrong with them.
base::Result<Options, std::string> parse_options(const std::vector<std::string>& args);

extern const char* const kUsage;

}  // namespace rehearsal
