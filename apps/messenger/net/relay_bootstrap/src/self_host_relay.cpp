/*
 * The setting is one text blob under kSelfHostRelayKey. The reader checks and trims again what the
 * writer already trimmed, so it does not depend on how the blob got there.
 */
#include "messenger_app/relay_bootstrap/self_host_relay.h"

#include "base/utf8.h"
#include "messenger_store/kv.h"
#include "messenger_store/store_error.h"

namespace messenger_app::relay_bootstrap {

base::Result<void, std::string> set_self_host_relay(messenger_store::EncryptedDb& db,
                                                    std::string_view base) {
  // Clearing writes an empty blob instead of removing the key; self_host_relay() then reads it as
  // blank and gives none.
  auto written = messenger_store::put_blob(db, kSelfHostRelayKey, base::as_bytes(base::trim(base)));
  if (!written) return base::fail(messenger_store::debug(written.error()));
  return base::ok();
}

std::optional<std::string> self_host_relay(messenger_store::EncryptedDb& db) {
  auto stored = messenger_store::get_blob(db, kSelfHostRelayKey);
  if (!stored) return std::nullopt;
  std::string_view text = base::as_text(*stored);
  if (!base::valid_utf8(text) || base::blank(text)) return std::nullopt;
  return std::string(base::trim(text));
}

}  // namespace messenger_app::relay_bootstrap
