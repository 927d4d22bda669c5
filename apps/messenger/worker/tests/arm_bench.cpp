/*
 * Lends the bench's members to a job arm as one context and drains the event channel, so a test
 * can run the arm directly and then check its events.
 */
#include "arm_bench.h"

#include <utility>
#include <variant>

namespace messenger_app::runtime::testing {

ArmBench::ArmBench() { race.job_scope = kScopeNone; }

JobContext ArmBench::context() {
  return JobContext{db,      history_key,      attachments_dir, race,
                    cache,   pending_confirms, first_sync_done, events_out,
                    nullptr, waiting_sends};
}

std::vector<UiEvent> ArmBench::events() {
  std::vector<UiEvent> drained;
  while (true) {
    auto received = events_in.try_recv();
    auto* event = std::get_if<UiEvent>(&received);
    // Anything but a UiEvent ends the drain, so a later call returns only events received after
    // this one.
    if (!event) return drained;
    drained.push_back(std::move(*event));
  }
}

}  // namespace messenger_app::runtime::testing
