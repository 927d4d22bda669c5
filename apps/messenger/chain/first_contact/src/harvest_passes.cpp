/*
 * Asks a list of sources for descriptors in passes, repeating only those whose verdict was to ask
 * again. Sending and waiting are left to the caller's actions, and judge_descriptor_ask decides
 * what a reply means. The result lists a body or a miss for every source, and a stop yields
 * nothing at all, not a partial harvest.
 */
#include "messenger_app/first_contact/harvest_passes.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/overloaded.h"

namespace messenger_app::first_contact {

std::optional<DescriptorHarvest> harvest_descriptors(std::span<const std::string> sources,
                                                     const DescriptorRetry& retry,
                                                     const HarvestActions& actions,
                                                     std::stop_token stop) {
  // Both vectors are indexed by source, so the harvest keeps the order of the sources however many
  // passes an answer took.
  std::vector<std::optional<base::Bytes>> found(sources.size());
  std::vector<DescriptorMiss> misses(sources.size());
  std::vector<size_t> pending(sources.size());
  for (size_t i = 0; i < sources.size(); ++i) pending[i] = i;

  // At least one pass runs even with attempts set to 0; without it a source would have neither a
  // body nor a reason.
  const uint32_t passes = std::max<uint32_t>(retry.attempts, 1);
  for (uint32_t pass = 1; pass <= passes && !pending.empty(); ++pass) {
    // The stop is tested after the pause, so a request made while waiting prevents the next pass.
    if (auto pause = retry.pause_before(pass); pause.count() > 0) actions.pause(pause);
    if (stop.stop_requested()) return std::nullopt;
    // The pending list is emptied before the pass and refilled by it. If A is found, B is to be
    // asked again and C is given up, the next pass asks only B.
    std::vector<size_t> asked = std::exchange(pending, {});
    for (size_t source : asked) {
      DescriptorVerdict verdict = judge_descriptor_ask(actions.ask(source));
      if (stop.stop_requested()) return std::nullopt;
      std::visit(base::Overloaded{
                     [&](DescriptorVerdict::Found& answer) { found[source] = std::move(answer.body); },
                     [&](DescriptorVerdict::AskAgain& again) {
                       // The pass number doubles as the attempt count, because a source still
                       // pending has been asked once in every pass so far. A later miss overwrites
                       // this one.
                       misses[source] = {sources[source], std::move(again.reason), pass};
                       pending.push_back(source);
                     },
                     [&](DescriptorVerdict::GiveUp& given_up) {
                       misses[source] = {sources[source], std::move(given_up.reason), pass};
                     }},
                 verdict.value);
    }
  }

  DescriptorHarvest harvest{.asked = sources.size()};
  // The body is tested first because a source that answered on a later pass still has its old miss
  // in the other vector.
  for (size_t i = 0; i < sources.size(); ++i) {
    // Every source was judged in the first pass, so each has a body or a miss.
    if (found[i]) {
      harvest.found.push_back(std::move(*found[i]));
    } else {
      harvest.misses.push_back(std::move(misses[i]));
    }
  }
  return harvest;
}

}  // namespace messenger_app::first_contact
