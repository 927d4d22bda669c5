// The refusal that a policy rule returns, with its fixed English text. Plain value; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace core_policy {

enum class RefusalKind : uint8_t { Integrity = 0, Size = 1, Type = 2 };

struct PolicyRefusal {
  std::string message;
  RefusalKind kind = RefusalKind::Integrity;
  // Set by the outbound size rule only: the limit applied, and whether it was the default one
  // rather than the relay's.
  std::optional<uint64_t> limit;
  std::optional<bool> default_limit;

  bool operator==(const PolicyRefusal&) const = default;
};

}  // namespace core_policy
