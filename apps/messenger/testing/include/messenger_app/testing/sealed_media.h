// Attachments laid out as the core leaves them, for the desktop's tests that build a profile's
// attachment directory and chat rows by hand: a sealed media file under its blob id, and the body
// of an outgoing attachment row. Free functions; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/bytes.h"
#include "base/secret.h"

namespace messenger_app::testing {

// Seals `content` (with its file name and type) under `media_key` as the media file of
// `media_name` in `dir`, as a received or restored attachment is kept; its path. Aborts when
// the file cannot be written.
std::filesystem::path store_sealed_media(const base::Secret<32>& media_key,
                                         const std::filesystem::path& dir,
                                         std::string_view media_name, std::string_view name,
                                         std::string_view mime, std::string_view content);

// The body of an outgoing attachment row that names the file and its size, as a send leaves it.
base::Bytes attachment_row_body(std::string_view filename, uint64_t size);

}  // namespace messenger_app::testing
