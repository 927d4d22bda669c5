// The OS keyring entries of the service "tavrin-messenger": profile keys and the registry key,
// one secret per account name. `Keystore` is the backend (the desktop's Secret Service, or an
// in-memory one in tests); the free functions add the TAVRIN_DISABLE_KEYRING switch and the
// verified write. Keyring failures are never reported as such. Backends are safe to call from
// any thread; calls block for D-Bus work.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "base/secret.h"

namespace messenger_app::vaultflow::keystore {

inline constexpr std::string_view kService = "tavrin-messenger";
inline constexpr const char* kDisableVariable = "TAVRIN_DISABLE_KEYRING";

class Keystore {
 public:
  virtual ~Keystore() = default;
  // The secret of the entry, or nothing (no entry, no keyring, a locked collection).
  virtual std::optional<base::SecretBytes> get(std::string_view account) = 0;
  // Creates or replaces the entry; false when the keyring refused or cannot be reached.
  virtual bool set(std::string_view account, base::ByteView secret) = 0;
  // Removes the entry; failures are ignored.
  virtual void remove(std::string_view account) = 0;
};

// The desktop's Secret Service over D-Bus. Answers at once, with nothing or false, when no
// session bus is reachable or no Secret Service is running or activatable on it.
Keystore& system_keystore();

enum class KeyringStoreOutcome : uint8_t {
  StoreVerified,     // written, read back, and the same bytes came back
  StoreUnavailable,  // switched off, or the write failed; nothing was left by this call
  StoreMismatch,     // the write was accepted but the read-back differed; the entry is deleted
};

// True while TAVRIN_DISABLE_KEYRING is present in the environment, whatever its value.
bool disabled();

// Nothing while the keyring is switched off.
std::optional<base::SecretBytes> load(Keystore& store, std::string_view account);
KeyringStoreOutcome store_verified(Keystore& store, std::string_view account,
                                   base::ByteView secret);
// Also runs while the keyring is switched off.
void delete_entry(Keystore& store, std::string_view account);

}  // namespace messenger_app::vaultflow::keystore
