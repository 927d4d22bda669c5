// The developer network's relays: real tavrin-relay-server processes on loopback, each in a
// directory of its own with a keyed store on disk, taking their roster membership from the
// devnet's chain gateway, announcing to its registry and mirroring its relay list. Each
// relay's standard output is read by a thread of its own (copied to "relay.log" beside its
// store, its standard error going to "relay.err.log"), which notes whether the relay reports
// itself a roster member. Start and stop from one thread; members() from any.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "process/child.h"

namespace devnet {

struct FleetOptions {
  std::string relay_program;
  std::filesystem::path dir;  // relay i lives in dir / "relay-<i>"
  size_t count = 3;
  std::string gateway_base;
  std::string genesis_display_hex;
  std::string registry_base;
};

class RelayFleet {
 public:
  // Starts every relay on a free loopback port; the failure names the relay that did not start.
  static base::Result<std::unique_ptr<RelayFleet>, std::string> start(const FleetOptions& options);
  ~RelayFleet();  // stop()

  // The relays' bases ("http://127.0.0.1:<port>"), in order.
  const std::vector<std::string>& bases() const { return bases_; }
  // How many relays last reported themselves roster members.
  size_t members() const;
  // A relay that ended by itself: its index and how it ended; nothing while all run.
  std::optional<std::string> ended() const;
  // Asks each relay to stop (SIGTERM), kills those still running after a few seconds.
  void stop();

 private:
  struct Relay {
    std::unique_ptr<process::Child> child;
    int pid = -1;
    std::atomic<bool> member{false};
    std::atomic<bool> output_ended{false};
    std::jthread reader;
  };
  RelayFleet() = default;

  std::vector<std::unique_ptr<Relay>> relays_;
  std::vector<std::string> bases_;
};

}  // namespace devnet
