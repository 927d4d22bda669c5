// How long a job step takes to end once the worker is stopped during a relay request that the
// relay never answers: through the worker's cancellation race, and as the bare abort of the same
// request by its own std::stop_source, in one run against one loopback relay. Prints p50 and
// p99 over 100 runs of each, measured from the stop request to the step's return.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

#include "messenger_app/runtime/cancellation.h"
#include "messenger_relay_client/testing/fake_relay.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 100;

struct Percentiles {
  double p50_us;
  double p99_us;
};

Percentiles percentiles(std::vector<Clock::duration> samples) {
  std::sort(samples.begin(), samples.end());
  auto us = [](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); };
  return {us(samples[samples.size() / 2]), us(samples[samples.size() * 99 / 100])};
}

}  // namespace

int main() {
  using messenger_relay_client::testing::FakeAnswer;
  using messenger_relay_client::testing::FakeRelay;
  namespace runtime = messenger_app::runtime;

  FakeRelay relay(FakeAnswer{200, "{}"});
  auto client = relay.client();
  std::vector<Clock::duration> raced, bare;
  size_t seen = 0;

  for (int i = 0; i < kRuns; ++i) {
    runtime::JobRace race;
    race.job_scope = runtime::kScopeAll;
    std::atomic<Clock::time_point> raised{};
    relay.stop_at_request(++seen, [&] {
      raised = Clock::now();
      race.flags->raise_stop();
    });
    auto result = runtime::run_race(
        race, [&](std::stop_token stop) { return client.relay_info(stop).has_value(); });
    if (result) return std::fprintf(stderr, "race was not cancelled\n"), 1;
    raced.push_back(Clock::now() - raised.load());
  }

  for (int i = 0; i < kRuns; ++i) {
    std::stop_source stop;
    std::atomic<Clock::time_point> raised{};
    relay.stop_at_request(++seen, [&] {
      raised = Clock::now();
      stop.request_stop();
    });
    if (client.relay_info(stop.get_token()).has_value())
      return std::fprintf(stderr, "request was not aborted\n"), 1;
    bare.push_back(Clock::now() - raised.load());
  }

  Percentiles r = percentiles(raced), b = percentiles(bare);
  std::printf("stop during an unanswered relay request, %d runs each\n", kRuns);
  std::printf("  worker race:  p50 %8.1f us  p99 %8.1f us\n", r.p50_us, r.p99_us);
  std::printf("  bare abort:   p50 %8.1f us  p99 %8.1f us\n", b.p50_us, b.p99_us);
  std::printf("  ratio p50 %.2f  p99 %.2f\n", r.p50_us / b.p50_us, r.p99_us / b.p99_us);
  return 0;
}
