// The blobs the rotation records keep in the store: a value written under its key with the
// store's failure as text, and the big-endian form of a 32-bit counter. Internal to the rotation
// sources; calls run on the store handle's thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_store/encrypted_db.h"
#include "messenger_store/kv.h"
#include "messenger_store/store_error.h"

namespace messenger_app::registration {

inline base::Result<void, std::string> put_rotation_blob(messenger_store::EncryptedDb& db,
                                                         std::string_view key,
                                                         base::ByteView value) {
  auto written = messenger_store::put_blob(db, key, value);
  if (!written) return base::fail(messenger_store::debug(written.error()));
  return base::ok();
}

inline std::array<uint8_t, 4> be32_bytes(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

}  // namespace messenger_app::registration
