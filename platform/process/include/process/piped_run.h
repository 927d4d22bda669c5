// Running a helper program to its end over pipes: one request written whole to its standard
// input (which is then closed), its standard output and error collected while it runs, and its
// exit status. For helpers that answer one request per run; the caller's thread blocks until
// the helper ends or its time limit passes (then the helper is killed). Any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"
#include "process/child.h"

namespace process {

struct PipedRun {
  ExitStatus status;
  std::string out;
  std::string err;
};

// Where a run failed, with the system's text.
struct PipedRunError {
  enum class Stage { Spawn, Write, Wait } stage = Stage::Spawn;
  std::string text;
  bool operator==(const PipedRunError&) const = default;
};

// Starts `program` (a path; a bare name is looked up along PATH) with no arguments in this
// process's environment and working directory. An interrupted write is retried; a write the
// pipe accepts nothing of fails with "failed to write whole buffer". A helper that closes its
// input early ends the writing with the pipe's error, and is still waited for. A helper still
// running after `limit` is killed, and the run fails at the Wait stage with "timed out".
base::Result<PipedRun, PipedRunError> run_piped(const std::string& program, std::string_view input,
                                                std::chrono::milliseconds limit);

}  // namespace process
