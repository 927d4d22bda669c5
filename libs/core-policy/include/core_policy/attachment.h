// The attachment rules: the outbound size limit, the tamper check of a received chunk and how
// the conversation may show a stored attachment. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core_policy/refusal.h"

namespace core_policy::attachment {

inline constexpr uint64_t kDefaultOutboundLimit = 104857600;  // 100 MiB
inline constexpr uint64_t kInlineSizeLimit = 27262976;        // 26 MiB

// Refused (Size) when `size` exceeds the relay's declared limit or, when the relay declares
// none, the default; a declared limit replaces the default, also when it is larger.
base::Result<void, PolicyRefusal> refuse_oversize_outbound(std::optional<uint64_t> relay_limit,
                                                           uint64_t size);

// Refused (Integrity) unless both values are the same bytes. Callers pass the lower-case hex
// BLAKE3 hash of the received chunk and the one the manifest expects.
base::Result<void, PolicyRefusal> reject_tampered_chunk(std::string_view computed,
                                                        std::string_view expected);

struct AttachmentFacts {
  uint64_t size = 0;
  std::optional<std::string> mime;
  bool unavailable = false;  // the stored content cannot be opened, e.g. no media key at hand
};

enum class AttachmentUiState : uint8_t { Unavailable = 0, Refused = 1, Unchecked = 2, Inline = 3 };

struct AttachmentUiVerdict {
  AttachmentUiState state = AttachmentUiState::Unavailable;
  std::optional<PolicyRefusal> refusal;  // for Refused: of kind Size or Type

  bool operator==(const AttachmentUiVerdict&) const = default;
};

// Unavailable, then too large (Refused, Size), then an image, audio or video type (Inline), any
// other type (Refused, Type), and Unchecked when no type is known yet.
AttachmentUiVerdict evaluate_attachment_ui_state(const AttachmentFacts& facts);

}  // namespace core_policy::attachment
