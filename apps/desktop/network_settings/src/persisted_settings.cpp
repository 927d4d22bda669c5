#include "app_lib/network_settings/persisted_settings.h"

#include "json/reader.h"

namespace app_lib {

std::optional<PersistedSettings> read_persisted_settings(base::ByteView bytes) {
  // The record reader also takes an array of the fields in order; the stored form is an object.
  if (wire_json::Reader(base::as_text(bytes)).peek() != wire_json::Token::Object)
    return std::nullopt;
  auto settings = wire_json::from_json<PersistedSettings>(bytes);
  if (!settings) return std::nullopt;
  return std::move(*settings);
}

}  // namespace app_lib
