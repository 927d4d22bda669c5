// DevnetProcess: one tavrin-devnet a journey runs as a developer runs `make devnet`: in a
// directory of its own, with its relays and a block a second, until its "devnet ready" line;
// then the environment file it wrote is what the people's windows start with, as `make
// devnet-run` starts one. Its faucet is its command, run as a developer runs it. Everything it
// started ends with it (SIGTERM to its group). Single-threaded use.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "child_process.h"

namespace journeys {

class DevnetProcess {
 public:
  // Starts tavrin-devnet in `dir` with `options` after its --dir and waits for it to be ready;
  // a failure fails the current test and leaves ready() false.
  DevnetProcess(std::filesystem::path dir, std::vector<std::string> options);
  ~DevnetProcess();
  DevnetProcess(const DevnetProcess&) = delete;
  DevnetProcess& operator=(const DevnetProcess&) = delete;

  bool ready() const { return ready_; }
  // The variables of its environment file ("devnet.env").
  const Environment& environment() const { return environment_; }
  // The base addresses of its relays, in their order.
  const std::vector<std::string>& relays() const { return relays_; }
  // Its gateway's base (the chain's and the payments').
  std::string gateway() const;
  // The state root that `PERSON=<person> make devnet-run` opens a window on.
  std::filesystem::path state_root_of(const std::string& person) const;
  // `tavrin-devnet fund ADDRESS ATOMS`: what the command printed, empty when it failed (which
  // fails the current test). One at a time: two faucet payments begun at once may pick the same
  // coin, and the gateway refuses the second.
  std::string fund(const std::string& address, uint64_t atoms);
  // What it has written so far, and the tail of each relay's log.
  std::string log() const;

 private:
  std::filesystem::path dir_;
  std::unique_ptr<ChildProcess> process_;
  bool ready_ = false;
  Environment environment_;
  std::vector<std::string> relays_;
  std::mutex funding_;
};

}  // namespace journeys
