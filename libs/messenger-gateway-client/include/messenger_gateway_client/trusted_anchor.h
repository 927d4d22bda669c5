// The trust root of a client's header walks: the block they start from and the work a proven
// chain must reach. Plain value; any thread.
#pragma once

#include <array>
#include <cstdint>

namespace messenger_gateway_client {

struct TrustedAnchor {
  enum class Kind { Genesis, Checkpoint };

  unsigned __int128 work_floor = 0;
  std::array<uint8_t, 32> block_identity{};  // internal order
  uint32_t height = 0;
  Kind kind = Kind::Genesis;
};

}  // namespace messenger_gateway_client
