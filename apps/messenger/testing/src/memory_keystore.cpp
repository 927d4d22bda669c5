/*
 * Keeps secrets in a map under one mutex, which every call takes for its whole length. Code under
 * test goes through get, set and remove, where two switches can simulate a keystore that is
 * unavailable or returns damaged data. Tests use entry and put_entry to reach the map past both
 * switches.
 */
#include "messenger_app/testing/memory_keystore.h"

namespace messenger_app::testing {

std::optional<base::SecretBytes> MemoryKeystore::get(std::string_view account) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(account);
  // A caller cannot tell an unavailable store from a missing account.
  if (!available_ || it == entries_.end()) return std::nullopt;
  base::SecretBytes secret(it->second);
  // Only the returned copy changes, its first byte going from 0x41 to 0x40, say; the stored entry
  // stays intact.
  if (flip_reads_ && !secret.empty()) secret.data()[0] ^= 1;
  return secret;
}

bool MemoryKeystore::set(std::string_view account, base::ByteView secret) {
  std::lock_guard lock(mutex_);
  if (!available_) return false;
  entries_[std::string(account)] = base::Bytes(secret.begin(), secret.end());
  return true;
}

void MemoryKeystore::remove(std::string_view account) {
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(account); it != entries_.end()) entries_.erase(it);
}

std::optional<base::Bytes> MemoryKeystore::entry(std::string_view account) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(account);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void MemoryKeystore::put_entry(std::string_view account, base::ByteView secret) {
  std::lock_guard lock(mutex_);
  entries_[std::string(account)] = base::Bytes(secret.begin(), secret.end());
}

size_t MemoryKeystore::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void MemoryKeystore::set_available(bool available) {
  std::lock_guard lock(mutex_);
  available_ = available;
}

void MemoryKeystore::set_flip_reads(bool flip) {
  std::lock_guard lock(mutex_);
  flip_reads_ = flip;
}

}  // namespace messenger_app::testing
