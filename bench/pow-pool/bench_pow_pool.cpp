// 64 full KawPoW checks (epoch 0, warm contexts) on the proof-of-work pool's 4 threads against
// the same 64 checks inline on this thread. On 4 or more processors the pool must take at most
// 0.35 times the inline time; on fewer the ratio is only reported. Best of three runs each.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include "messenger_gateway_client/pow_pool.h"
#include "messenger_registration/spv_pow.h"

namespace {

using namespace messenger_gateway_client::pow_pool;
using Clock = std::chrono::steady_clock;

constexpr unsigned kThreads = 4;
constexpr size_t kChecks = 64;

std::vector<PowInput> checks() {
  std::vector<PowInput> out(kChecks);
  for (size_t i = 0; i < kChecks; ++i) {
    out[i].header_hash[0] = static_cast<uint8_t>(i);
    out[i].header_hash[1] = 0x5a;
    out[i].height = 1000 + i;
    out[i].nonce = i * 7919;
  }
  return out;
}

// Each worker builds its epoch context once: every worker takes one input and waits for the
// others, so that no worker takes two.
void warm(const PowPool& pool) {
  std::mutex mutex;
  std::condition_variable all_in;
  std::set<std::thread::id> seen;
  const ProofOfWork warm_up = [&](uint64_t height, const Hash32& hash, uint64_t nonce) {
    auto out = messenger_registration::spv::progpow_at_height(height, hash, nonce);
    std::unique_lock lock(mutex);
    seen.insert(std::this_thread::get_id());
    all_in.notify_all();
    all_in.wait_for(lock, std::chrono::seconds(30), [&] { return seen.size() >= kThreads; });
    return out;
  };
  auto inputs = checks();
  inputs.resize(kThreads);
  pool.submit(warm_up, std::move(inputs)).take({});
}

}  // namespace

int main() {
  auto workers = std::make_shared<PowWorkers>();
  auto pool = PowPool::spawn(kThreads, workers);
  if (!pool || pool->threads() != kThreads) return 2;
  warm(*pool);
  const ProofOfWork pow = messenger_registration::spv::progpow_at_height;
  const auto inputs = checks();
  pow(inputs[0].height, inputs[0].header_hash, inputs[0].nonce);  // this thread's context

  double inline_best = 1e30, pool_best = 1e30;
  for (int run = 0; run < 3; ++run) {
    auto start = Clock::now();
    for (const auto& in : inputs) pow(in.height, in.header_hash, in.nonce);
    inline_best = std::min(inline_best, std::chrono::duration<double>(Clock::now() - start).count());
    start = Clock::now();
    const auto result = pool->submit(pow, inputs).take({});
    pool_best = std::min(pool_best, std::chrono::duration<double>(Clock::now() - start).count());
    if (!result || result->size() != kChecks) return 2;
  }
  const unsigned processors = std::thread::hardware_concurrency();
  const double ratio = pool_best / inline_best;
  double load = 0;
  getloadavg(&load, 1);  // a busy machine cannot give the pool its four processors
  std::printf("%zu full checks: inline %.1f ms, pool of %u threads %.1f ms, ratio %.2f "
              "(load average %.1f on %u processors)",
              kChecks, inline_best * 1e3, kThreads, pool_best * 1e3, ratio, load, processors);
  if (processors < 4) {
    std::printf(", fewer than 4 processors: reported only\n");
    return 0;
  }
  std::printf(", target <= 0.35: %s\n", ratio <= 0.35 ? "ok" : "MISSED");
  return ratio <= 0.35 ? 0 : 1;
}
