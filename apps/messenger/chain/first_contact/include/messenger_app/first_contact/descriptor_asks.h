// Asking bootstrap anchors for relay descriptors over several attempts: the pause before each
// attempt, what one request to one source came back with, and the verdict on it (found, ask
// again next attempt, or never ask this source again) with a short reason text fit for a
// refusal. Plain values and pure functions; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/bytes.h"

namespace messenger_app::first_contact {

struct DescriptorRetry {
  std::chrono::milliseconds base_pause{0};
  uint32_t attempts = 0;

  // None before attempts 0 and 1; then base_pause × 2^min(attempt − 2, 16), saturating at the
  // largest duration.
  std::chrono::milliseconds pause_before(uint32_t attempt) const;
  bool operator==(const DescriptorRetry&) const = default;
};

// One request to one source, before judgement.
struct DescriptorAsk {
  struct Body {
    base::Bytes bytes;
  };
  struct Status {
    uint16_t code = 0;
    std::string snippet;  // the start of the answer body, as text
  };
  struct Transport {
    bool timed_out = false;
    std::string failure;
  };
  // The request was not made, or its answer was refused here.
  struct Refused {
    std::string text;
  };
  std::variant<Body, Status, Transport, Refused> value;
};

struct DescriptorVerdict {
  struct Found {
    base::Bytes body;
    bool operator==(const Found&) const = default;
  };
  struct AskAgain {
    std::string reason;
    bool operator==(const AskAgain&) const = default;
  };
  struct GiveUp {
    std::string reason;
    bool operator==(const GiveUp&) const = default;
  };
  std::variant<Found, AskAgain, GiveUp> value;
  bool operator==(const DescriptorVerdict&) const = default;
};

// Found for a body that reads as a non-empty JSON list of signed relay descriptors; a status
// of 408, 425, 429 or 500 and above, a failure that was no time-out and an unusable 200 body
// are asked again; any other status, a time-out and a local refusal give up.
DescriptorVerdict judge_descriptor_ask(const DescriptorAsk& ask);

// The text with every control character (U+0000 to U+001F, U+007F to U+009F) made a blank,
// trimmed, and cut to its first 80 characters followed by "…" when longer. Bytes that are not
// UTF-8 become U+FFFD first.
std::string said_in_short(std::string_view text);

}  // namespace messenger_app::first_contact
