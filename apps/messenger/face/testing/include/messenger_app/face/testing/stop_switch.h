// A stop flag a test raises itself, for what is handed a worker's flag (a refresh, a fetch round,
// a background walk) without a worker behind it. Any thread.
#pragma once

#include <atomic>

#include "messenger_app/face/worker.h"

namespace messenger_app::face::testing {

class StopSwitch final : public StopFlag {
 public:
  void raise_stop() { raised_.store(true); }
  bool stop_raised() const override { return raised_.load(); }

 private:
  std::atomic<bool> raised_{false};
};

}  // namespace messenger_app::face::testing
