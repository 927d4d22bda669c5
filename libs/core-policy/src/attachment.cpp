#include "core_policy/attachment.h"

namespace core_policy::attachment {

base::Result<void, PolicyRefusal> refuse_oversize_outbound(std::optional<uint64_t> relay_limit,
                                                           uint64_t size) {
  const uint64_t limit = relay_limit.value_or(kDefaultOutboundLimit);
  if (size <= limit) return base::ok();
  return base::fail(PolicyRefusal{relay_limit
                                      ? "This relay does not accept an attachment this large."
                                      : "Attachment size exceeds the maximum allowed limit.",
                                  RefusalKind::Size, limit, !relay_limit.has_value()});
}

base::Result<void, PolicyRefusal> reject_tampered_chunk(std::string_view computed,
                                                        std::string_view expected) {
  if (computed == expected) return base::ok();
  return base::fail(PolicyRefusal{"Attachment chunk integrity verification failed.",
                                  RefusalKind::Integrity, std::nullopt, std::nullopt});
}

AttachmentUiVerdict evaluate_attachment_ui_state(const AttachmentFacts& facts) {
  if (facts.unavailable) return {AttachmentUiState::Unavailable, std::nullopt};
  if (facts.size > kInlineSizeLimit) {
    return {AttachmentUiState::Refused,
            PolicyRefusal{"Attachment is too large to open inside the conversation.",
                          RefusalKind::Size, std::nullopt, std::nullopt}};
  }
  if (!facts.mime) return {AttachmentUiState::Unchecked, std::nullopt};
  const std::string_view mime = *facts.mime;
  for (std::string_view prefix : {"image/", "audio/", "video/"}) {
    if (mime.starts_with(prefix)) return {AttachmentUiState::Inline, std::nullopt};
  }
  return {AttachmentUiState::Refused,
          PolicyRefusal{"This kind of file is not shown inside the conversation.",
                        RefusalKind::Type, std::nullopt, std::nullopt}};
}

}  // namespace core_policy::attachment
