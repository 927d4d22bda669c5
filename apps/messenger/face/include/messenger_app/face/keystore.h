// Keystore: the OS keyring that a profile's key and a state root's registry key are kept in, one
// secret per account name of the service "tavrin-messenger". The Profiles family hands out the
// desktop's own (the Secret Service on the session bus); a test gives an in-memory one. The
// core's profiles read and write it; the desktop only holds it and hands it back. Implementations
// are safe to call from any thread; calls block for D-Bus work.
#pragma once

#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "base/secret.h"

namespace messenger_app::face {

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

}  // namespace messenger_app::face
