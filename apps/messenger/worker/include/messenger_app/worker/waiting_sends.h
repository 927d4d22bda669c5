// The text sends that an attempt left waiting for the network, each with the moment it goes
// again. The send arm adds them; the worker loop posts each one when it is due, every one at
// a resumption of the pending sends (which posts the whole journal), and drops them with a
// wipe of messages or contacts. Worker thread only.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <vector>

#include "messenger_app/worker/job.h"

namespace messenger_app::runtime {

struct WaitingSend {
  jobs::SendMsg job;
  std::chrono::steady_clock::time_point due;
};

class WaitingSends {
 public:
  // Puts the send in, in place of one for the same message and contact.
  void wait(jobs::SendMsg job, std::chrono::steady_clock::time_point due);
  // The sends due at `now`, earliest first, taken out.
  std::vector<jobs::SendMsg> take_due(std::chrono::steady_clock::time_point now);
  void clear() { waiting_.clear(); }

  std::optional<std::chrono::steady_clock::time_point> next_due() const;
  std::span<const WaitingSend> all() const { return waiting_; }

 private:
  std::vector<WaitingSend> waiting_;
};

}  // namespace messenger_app::runtime
