// The pass loop of a relay-descriptor harvest: every source is asked in the first pass, and the
// sources whose answer was judged worth asking again are asked again in later, paced passes.
// The asking and the pausing are the caller's actions; the loop only judges and keeps the
// bookkeeping. Blocks its thread for as long as the actions do.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "messenger_app/first_contact/descriptor_asks.h"
#include "messenger_app/first_contact/descriptor_harvest.h"

namespace messenger_app::first_contact {

struct HarvestActions {
  // Asks the source at this position of the source list once.
  std::function<DescriptorAsk(size_t source)> ask;
  // Waits before a pass; never called for a pause of zero. It returns early on a stop.
  std::function<void(std::chrono::milliseconds)> pause;
};

// At most `retry.attempts` passes (one when it is 0), the pause before pass n being
// `retry.pause_before(n)`. The bodies found and the misses are in source order, each miss with
// the pass that last asked it and its last reason. Nothing when `stop` was raised: a harvest
// cut short says nothing about its sources.
std::optional<DescriptorHarvest> harvest_descriptors(std::span<const std::string> sources,
                                                     const DescriptorRetry& retry,
                                                     const HarvestActions& actions,
                                                     std::stop_token stop = {});

}  // namespace messenger_app::first_contact
