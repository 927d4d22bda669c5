/*
 * Holds one process-wide rule: a single install swaps it in atomically, a second is fatal, and
 * readers get the public rule until then.
 */
#include "messenger_registration/pow_rule.h"

#include <atomic>

#include "base/result.h"

namespace messenger_registration::headerchain {
namespace {

std::atomic<const PowRule*> installed{nullptr};

}  // namespace

void install_pow_rule(PowRule rule) {
  // Not deleted after installation, so readers may dereference it without a lock.
  auto* held = new PowRule(rule);
  const PowRule* expected = nullptr;
  if (!installed.compare_exchange_strong(expected, held)) base::fatal("pow rule: installed twice");
}

PowRule pow_rule() {
  const PowRule* held = installed.load(std::memory_order_acquire);
  return held ? *held : kPublicPowRule;
}

}  // namespace messenger_registration::headerchain
