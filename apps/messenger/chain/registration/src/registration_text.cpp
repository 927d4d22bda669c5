/*
 * Small helpers that turn bytes and store blobs into text and read the wall clock in seconds.
 */
#include "messenger_app/registration/registration_text.h"

#include <chrono>

#include "base/encoding.h"
#include "base/utf8.h"
#include "messenger_store/kv.h"

namespace messenger_app::registration {

std::string hex(base::ByteView bytes) { return base::to_hex(bytes); }

std::optional<base::Bytes> unhex(std::string_view text) {
  auto bytes = base::from_hex(text);
  if (!bytes) return std::nullopt;
  return std::move(bytes).value();
}

// A missing blob and invalid UTF-8 both give nullopt, and the text comes back untrimmed, unlike in
// blob_str_strict.
std::optional<std::string> blob_str(messenger_store::EncryptedDb& db, std::string_view key) {
  auto value = messenger_store::get_blob(db, key);
  if (!value) return std::nullopt;
  std::string text(base::as_text(*value));
  if (!base::valid_utf8(text)) return std::nullopt;
  return text;
}

// An absent key gives an empty string, the same as a blank value; a failed read or invalid UTF-8
// is an error that starts with the key.
base::Result<std::string, std::string> blob_str_strict(messenger_store::EncryptedDb& db,
                                                       std::string_view key) {
  auto value = messenger_store::read_blob(db, key);
  if (!value) return base::fail(std::string(key) + ": " + messenger_store::debug(value.error()));
  if (!*value) return std::string();
  std::string_view text = base::as_text(**value);
  if (!base::valid_utf8(text)) return base::fail(std::string(key) + ": не UTF-8");
  return std::string(base::trim(text));
}

uint64_t now_secs() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives a negative count, which the cast alone would turn into a huge
  // number.
  return secs < 0 ? 0 : uint64_t(secs);
}

}  // namespace messenger_app::registration
