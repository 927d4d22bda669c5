/*
 * Keeps a counter in the encrypted store that says the device list is due, held as decimal text
 * under one key. Marking raises it, reading gives the current number, and clearing deletes it only
 * while the number is still the one the caller saw, so a mark made in between survives.
 */
#include "messenger_app/registration/device_list_due.h"

#include <charconv>

#include "messenger_store/kv.h"
#include "messenger_store/store_error.h"

namespace messenger_app::registration {
namespace {

std::optional<uint64_t> parsed(std::string_view text) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is not a digit, so the end check is what rejects
  // text such as "12x".
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

std::string failed(const messenger_store::StoreError& error) {
  return messenger_store::debug(error);
}

}  // namespace

base::Result<void, std::string> mark_device_list_due(messenger_store::EncryptedDb& db) {
  auto scope = db.immediate_tx();
  if (!scope) return base::fail(failed(scope.error()));
  // An absent or unparsable counter counts as 0, so the first mark stores "1".
  const uint64_t next = device_list_due(db).value_or(0) + 1;
  const std::string text = std::to_string(next);
  if (auto put = messenger_store::put_blob(db, kDeviceListDueKey, base::as_bytes(text)); !put) {
    return base::fail(failed(put.error()));
  }
  if (auto committed = scope->commit(); !committed) return base::fail(failed(committed.error()));
  return base::ok();
}

std::optional<uint64_t> device_list_due(messenger_store::EncryptedDb& db) {
  auto stored = messenger_store::read_blob(db, kDeviceListDueKey);
  if (!stored || !*stored) return std::nullopt;
  return parsed(base::as_text(**stored));
}

base::Result<void, std::string> clear_device_list_due(messenger_store::EncryptedDb& db,
                                                      uint64_t seen) {
  auto scope = db.immediate_tx();
  if (!scope) return base::fail(failed(scope.error()));
  // With 3 seen and 4 stored since, the entry stays and the call still succeeds; an absent entry
  // ends here too.
  if (device_list_due(db) != seen) return base::ok();
  if (auto deleted = messenger_store::delete_blob(db, kDeviceListDueKey); !deleted) {
    return base::fail(failed(deleted.error()));
  }
  if (auto committed = scope->commit(); !committed) return base::fail(failed(committed.error()));
  return base::ok();
}

}  // namespace messenger_app::registration
