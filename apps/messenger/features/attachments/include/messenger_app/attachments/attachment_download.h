// Downloading received attachments: a pass over the pending attachment rows that fetches each
// eligible one from a relay, checks the chunks and the whole against their hashes, decrypts it,
// stores it sealed in the media store and rewrites the chat row; a failed download leaves the
// row pending under a failure notice and the next pass tries again from the start. Chunks are
// fetched four at a time on a small pool of threads; the caller's thread alone checks and
// collects them, and a failure stops and joins the fetches still running before it returns.
// Blocking functions on the caller's store thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "core_protocol/attachment/types.h"
#include "messenger_app/media/media_store.h"
#include "messenger_app/messaging/attachment_descriptor.h"
#include "messenger_app/messaging/history.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

// The largest plaintext a descriptor may declare.
inline constexpr uint64_t kMaxDownloadSize = 104857600;
// The largest sum of received chunk lengths: the largest plaintext and its tag.
inline constexpr uint64_t kMaxChunkedCiphertext = kMaxDownloadSize + 16;
inline constexpr size_t kChunkFetchesInFlight = 4;
// The status text of the failure notice that a failed download leaves as the row's body.
inline constexpr std::string_view kDownloadFailedStatus =
    "download failed; повтор загрузки ожидается";

// One chunk's bytes by its id; called concurrently from the fetch pool.
using ChunkFetch =
    std::function<base::Result<base::Bytes, messenger_relay_client::RelayClientError>(
        std::string_view chunk_id, std::stop_token stop)>;

// The whole ciphertext in index order, whatever order the chunks finish in. Crypto for an
// invalid manifest, a chunk that is not its id's bytes or a lost one; Relay for a failed fetch;
// AttachmentTooLarge once the running total would pass kMaxChunkedCiphertext.
Result<base::Bytes> fetch_chunked_ciphertext_with(
    const core_protocol::attachment::types::AttachmentChunkManifest& manifest,
    const ChunkFetch& fetch, std::stop_token stop = {});
// The same with the relay's blob download, each chunk with its own copy of the client.
Result<base::Bytes> fetch_chunked_ciphertext(
    const messenger_relay_client::RelayClient& relay,
    const core_protocol::attachment::types::AttachmentChunkManifest& manifest,
    std::stop_token stop = {});

// The file inside a fetched ciphertext, opened in its buffer: Crypto unless its BLAKE3 hex is the
// descriptor's hash and it opens under the descriptor's key and nonce.
Result<base::Bytes> open_attachment_ciphertext(const AttachmentDescriptor& descriptor,
                                               base::Bytes ciphertext);

// The stored media file of one attachment, named by its blob id. AttachmentTooLarge before any
// request for a declared size over kMaxDownloadSize; Relay, Crypto (hash, key, nonce, tag) or
// Store (the media store).
Result<std::filesystem::path> fetch_attachment_to(const messenger_relay_client::RelayClient& relay,
                                                  const AttachmentDescriptor& descriptor,
                                                  const media::MediaKey& media_key,
                                                  const std::filesystem::path& media_dir,
                                                  std::stop_token stop = {});

// One pass over the pending rows of `chat_id` (of every chat without one), oldest message
// first; nothing without a relay or a media directory. Rows of contacts whose trust does not
// allow a download, and rows whose stored descriptor does not open as an attachment, wait
// untouched. Only store failures end the pass (and a raised stop, before anything is written).
Result<void> retry_attachments(messenger_store::EncryptedDb& db, const HistoryKey& history_key,
                               const messenger_relay_client::RelayClient* relay,
                               const std::optional<std::filesystem::path>& media_dir,
                               std::optional<std::string_view> chat_id, std::stop_token stop = {});

}  // namespace messenger_app::messaging
