// Why a fetched prekey bundle is refused for its lifetime: already past its validity, or
// declaring a lifetime beyond the cap. Plain value; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace messenger_relay_client {

struct BundleRefused {
  struct Stale {
    uint64_t valid_until_height;
    uint64_t height;
    uint64_t expired_by;
    bool operator==(const Stale&) const = default;
  };
  struct TooFar {
    uint64_t declared;
    uint64_t cap;
    bool operator==(const TooFar&) const = default;
  };

  std::variant<Stale, TooFar> value;
  bool operator==(const BundleRefused&) const = default;
};

// The user-facing text.
std::string display(const BundleRefused& refused);
// Stale { valid_until_height: 100, height: 130, expired_by: 30 }, TooFar { declared: …, cap: … }.
std::string debug(const BundleRefused& refused);

}  // namespace messenger_relay_client
