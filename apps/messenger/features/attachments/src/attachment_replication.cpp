/*
 * Stores one encrypted attachment on several relays and counts which of them hold all of it. A
 * ciphertext of at most kAttachmentChunkSize goes whole to all targets side by side; a larger one
 * is split, and the targets are served one after another, each with several chunks in flight. The
 * caller's AttachmentUploadState records which target confirmed which chunk, so a call repeated
 * with the same state sends only what is missing. Refusals do not come back as an error: the
 * result carries receipts, copy counts and the last refusal for the caller to judge.
 */
#include "messenger_app/attachments/attachment_replication.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <vector>

#include "messenger_app/delivery/fan_out.h"
#include "messenger_app/messaging/attachment_content.h"
#include "messenger_app/runtime/windowed.h"

namespace messenger_app::messaging {

namespace {

using core_protocol::attachment::types::AttachmentChunkManifest;
using relay_receipts::BlobReceiptV1;
using UploadResult = base::Result<BlobReceiptV1, messenger_relay_client::BlobUploadRefused>;

// The refusal as the send reports it: a relay error, or the receipt refused for `blob_id`.
MessagingError refusal_of(const messenger_relay_client::BlobUploadRefused& refused,
                          std::string_view blob_id) {
  // The reason is either a relay error or a receipt rejection. The std::get below throws on
  // anything else, so a further alternative would need its own branch here.
  if (const auto* error = std::get_if<messenger_relay_client::RelayClientError>(&refused.reason))
    return MessagingError::relay(*error);
  return MessagingError::attachment_not_acknowledged(
      std::string(blob_id),
      blob_receipt_refusal(std::get<relay_receipts::BlobReceiptRejection>(refused.reason)));
}

UploadResult upload(const BlobTarget& target, const SenderToken& token, std::string_view id,
                    base::ByteView bytes, std::stop_token stop) {
  // Each upload gets its own copy of the bytes, so uploads running side by side share no buffer.
  return target.client->upload_blob_v2(id, token, target.relay_pubkey,
                                       base::Bytes(bytes.begin(), bytes.end()), std::move(stop));
}

// `paired` is set by blob_targets when the relay's key came with the swarm entry rather than from
// the relay's own answer. Pinned copies are therefore a part of the full copies, never more.
void count_full_copy(AttachmentReplication& out, const BlobTarget& target) {
  ++out.full_copies;
  if (target.paired) ++out.pinned_full_copies;
}

// The whole ciphertext to every target side by side; one still silent the hedge after another
// gave its receipt is left, as a relay that gave no answer (a refusal starts no grace). Receipts
// and the last refusal in target order, as if the targets had been asked one after another.
void replicate_whole(std::span<const BlobTarget> targets, const SenderToken& token,
                     std::string_view blob_id, base::ByteView ciphertext,
                     AttachmentReplication& out, std::stop_token stop) {
  std::chrono::milliseconds hedge{0};
  // The most patient client sets the grace for all: hedges of 200 ms and 500 ms give 500 ms.
  for (const BlobTarget& target : targets) hedge = std::max(hedge, target.client->hedge());
  // Each task writes only its own element, so the parallel uploads need no lock here.
  std::vector<std::optional<MessagingError>> refused(targets.size());  // by target
  std::vector<std::optional<BlobReceiptV1>> receipts = fan_out::ask_all_hedged<BlobReceiptV1>(
      targets.size(), 1, hedge,
      [&](size_t i, std::stop_token ask_stop) -> std::optional<BlobReceiptV1> {
        UploadResult receipt = upload(targets[i], token, blob_id, ciphertext, std::move(ask_stop));
        if (receipt) return std::move(receipt).value();
        refused[i] = refusal_of(receipt.error(), blob_id);
        return std::nullopt;
      },
      stop);
  for (size_t i = 0; i < targets.size(); ++i) {
    if (receipts[i]) {
      out.receipts.push_back(std::move(*receipts[i]));
      count_full_copy(out, targets[i]);
    } else if (!stop.stop_requested()) {
      // A target with neither receipt nor recorded refusal was silent and counts as no answer.
      // After a stop nothing is recorded, since a missing receipt then says nothing about the
      // relay.
      out.last_refusal = refused[i].value_or(
          MessagingError::relay(messenger_relay_client::RelayClientError::no_answer()));
    }
  }
}

}  // namespace

// `state.confirmed` is keyed by chunk index and target position, so calls sharing a state must
// pass the same targets in the same order. The unsplit path touches neither `state` nor
// `progress`.
AttachmentReplication replicate_attachment_ciphertext(
    std::span<const BlobTarget> targets, const SenderToken& sender_token, std::string_view blob_id,
    base::ByteView ciphertext, AttachmentUploadState& state, const UploadProgressFn& progress,
    std::stop_token stop) {
  AttachmentReplication out;
  std::optional<std::vector<CiphertextChunk>> chunks;
  if (ciphertext.size() > kAttachmentChunkSize) chunks = split_ciphertext_into_chunks(ciphertext);
  if (!chunks) {
    replicate_whole(targets, sender_token, blob_id, ciphertext, out, stop);
    return out;
  }

  state.total_bytes = ciphertext.size();
  state.chunk_count = static_cast<uint32_t>(chunks->size());
  AttachmentChunkManifest manifest{.attachment_id = std::string(blob_id),
                                   .count = state.chunk_count};
  for (const CiphertextChunk& chunk : *chunks) manifest.chunks.push_back({chunk.id, chunk.index});
  // Set before any upload, so the manifest is there even if every relay refuses.
  out.manifest = std::move(manifest);
  if (progress) progress(state.progress());

  for (size_t position = 0; position < targets.size(); ++position) {
    if (stop.stop_requested()) break;
    const BlobTarget& target = targets[position];
    // Indexes of the chunks this target has not confirmed. With five chunks, of which 0 and 3 are
    // confirmed, it holds 1, 2, 4; task 2 below then uploads chunk 4, as tasks count positions in
    // `missing`, not chunks.
    std::vector<uint32_t> missing;
    for (const CiphertextChunk& chunk : *chunks) {
      if (!state.confirmed[chunk.index].contains(position)) missing.push_back(chunk.index);
    }
    bool failed = false;
    runtime::run_windowed<UploadResult>(
        missing.size(), kChunkUploadsInFlight,
        [&](size_t i, std::stop_token task_stop) {
          const CiphertextChunk& chunk = (*chunks)[missing[i]];
          return upload(target, sender_token, chunk.id, chunk.bytes, std::move(task_stop));
        },
        [&](size_t i, UploadResult receipt) {
          const CiphertextChunk& chunk = (*chunks)[missing[i]];
          if (!receipt) {
            failed = true;
            out.last_refusal = refusal_of(receipt.error(), chunk.id);
            return true;  // the other chunks still go to this relay
          }
          out.receipts.push_back(std::move(receipt).value());
          state.confirmed[chunk.index].insert(position);
          if (progress) progress(state.progress());
          return true;
        },
        stop);
    // No refusal is not enough, because a stop can end the window with chunks unsent; each index
    // is looked up too. A target that had confirmed everything earlier has nothing missing and
    // counts as a full copy without an upload.
    bool all_confirmed = !failed;
    for (uint32_t index = 0; all_confirmed && index < state.chunk_count; ++index)
      all_confirmed = state.confirmed[index].contains(position);
    if (all_confirmed) count_full_copy(out, target);
  }
  return out;
}

}  // namespace messenger_app::messaging
