// Storing one attachment ciphertext on its blob relays with a verified receipt for every blob:
// a ciphertext of at most 1 MiB goes up whole, a longer one as its 1 MiB chunks. Relays are
// served one after another; within one relay up to four uploads run at once on a small pool of
// threads, each cancellable through the caller's stop. The caller's thread alone records
// receipts, progress and counters as the uploads end. No upload is retried.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "core_protocol/attachment/types.h"
#include "messenger_app/attachments/blob_targets.h"
#include "messenger_app/messaging/attachment_upload.h"
#include "messenger_app/messaging/messaging_error.h"
#include "relay_receipts/blob_receipt.h"

namespace messenger_app::messaging {

inline constexpr size_t kChunkUploadsInFlight = 4;

using SenderToken = std::array<uint8_t, 16>;
// Called on the caller's thread once after the split and once per accepted chunk.
using UploadProgressFn = std::function<void(const AttachmentUploadProgress&)>;

struct AttachmentReplication {
  std::vector<relay_receipts::BlobReceiptV1> receipts;  // accepted ones, in arrival order
  std::optional<core_protocol::attachment::types::AttachmentChunkManifest> manifest;
  std::optional<MessagingError> last_refusal;  // of the last failed upload
  size_t full_copies = 0;                      // relays that accepted the blob or every chunk
  size_t pinned_full_copies = 0;               // those of them whose target is paired
};

// `state` gets total_bytes, chunk_count and every confirmation; `progress` may be empty.
AttachmentReplication replicate_attachment_ciphertext(
    std::span<const BlobTarget> targets, const SenderToken& sender_token, std::string_view blob_id,
    base::ByteView ciphertext, AttachmentUploadState& state, const UploadProgressFn& progress,
    std::stop_token stop = {});

}  // namespace messenger_app::messaging
