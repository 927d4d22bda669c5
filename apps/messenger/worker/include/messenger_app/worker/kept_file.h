// What a journalled file send keeps to send the file again after an outage, a Retry or a
// restart: the picked file sealed in the profile's media store under a name of its message id,
// written before the send is journalled and removed once a relay took the file or the person
// deleted its row. Plaintext touches the disk only in the staging directory, for the span of
// one attempt. Free functions on the caller's thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "messenger_app/messaging/history.h"
#include "messenger_app/worker/outgoing_file.h"

namespace messenger_app::runtime::kept_file {

// Seals the file that `reference` names, under its own name, up to the largest size any send
// takes. False when it cannot be read, is larger, or the copy cannot be written: the send then
// goes from the picked file alone.
bool keep(const messaging::HistoryKey& history_key, const std::filesystem::path& media_dir,
          std::string_view message_id, std::string_view reference);

bool kept(const std::filesystem::path& media_dir, std::string_view message_id);

// The kept file staged for one attempt under its own name; nothing when none is kept or it
// does not open.
std::optional<OutgoingFile> stage(const messaging::HistoryKey& history_key,
                                  const std::filesystem::path& media_dir,
                                  std::string_view message_id);

void forget(const std::filesystem::path& media_dir, std::string_view message_id);

}  // namespace messenger_app::runtime::kept_file
