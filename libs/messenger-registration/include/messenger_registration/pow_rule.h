// The proof-of-work rule a chain's headers are held to: the easiest target a header may carry
// and whether the difficulty rule retargets. The public chain's rule is the default; a
// developer build may install the developer network's rule once at start, before other threads
// read it (its chain profile is accepted only there). Reads from any thread afterwards.
#pragma once

#include <cstdint>

#include "messenger_registration/targets.h"

namespace messenger_registration::headerchain {

struct PowRule {
  uint32_t limit_bits = POW_LIMIT_BITS;
  bool retargets = true;  // false: every header carries exactly limit_bits
  bool operator==(const PowRule&) const = default;
};

inline constexpr PowRule kPublicPowRule{};
// The developer network: targets up to 0x7fffff * 2^232 (about every second hash meets it),
// and no retargeting, as on a regression-test chain: the difficulty rule's 256-bit sum of 60
// such targets would wrap.
inline constexpr PowRule kDevnetPowRule{.limit_bits = 0x207fffff, .retargets = false};

// Installs the program's rule; a second installation stops the program.
void install_pow_rule(PowRule rule);
// The installed rule, or kPublicPowRule.
PowRule pow_rule();

}  // namespace messenger_registration::headerchain
