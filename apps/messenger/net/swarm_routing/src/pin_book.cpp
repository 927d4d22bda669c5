/*
 * Keeps relay pins in one process-wide map whose reads and writes both pass through
 * normalise_base, so spellings differing in outer white space or trailing slashes share an entry.
 */
#include "messenger_app/swarm_routing/pin_book.h"

#include <mutex>

#include "base/utf8.h"

namespace messenger_app::swarm_routing {

std::string normalise_base(std::string_view base) {
  // Trimming comes first, since a trailing space would hide the slashes: "host// " becomes "host".
  std::string_view text = base::trim(base);
  while (text.ends_with('/')) text.remove_suffix(1);
  return std::string(text);
}

std::optional<RelayTlsPin> PinBook::lookup(std::string_view base) const {
  std::string key = normalise_base(base);
  std::shared_lock lock(mutex_);
  auto found = pins_.find(key);
  if (found == pins_.end()) return std::nullopt;
  // Returns a copy made under the lock, as a later record may overwrite the entry.
  return found->second;
}

void PinBook::record(std::span<const std::pair<std::string, RelayTlsPin>> batch) {
  if (batch.empty()) return;
  std::unique_lock lock(mutex_);
  for (const auto& [base, pin] : batch) pins_[normalise_base(base)] = pin;
}

PinBook& pin_book() {
  static PinBook book;
  return book;
}

std::optional<RelayTlsPin> relay_pin_for_base(std::string_view base) {
  return pin_book().lookup(base);
}

std::optional<Sha256> no_next_pin(const messenger_registration::relays::RelayEndpoint&) {
  return std::nullopt;
}

void remember_pins(std::span<const messenger_registration::relays::RelayEndpoint> entries,
                   const NextPinSupplier& next) {
  std::vector<std::pair<std::string, RelayTlsPin>> batch;
  for (const auto& entry : entries) {
    std::string_view https = base::trim(entry.https);
    if (https.size() < 8 || !https.starts_with("https://")) continue;
    batch.emplace_back(std::string(https),
                       RelayTlsPin::from_descriptor_fields(entry.tls_spki, next(entry)));
  }
  // The batch is complete before the lock is taken, so the supplier runs outside it.
  pin_book().record(batch);
}

}  // namespace messenger_app::swarm_routing
