/*
 * Puts an environment switch in front of the keystore and accepts a write only once the same bytes
 * read back.
 */
#include "messenger_app/vaultflow/keystore.h"

#include <cstdlib>

namespace messenger_app::vaultflow::keystore {

// Only presence counts: a variable set to "0" still disables.
bool disabled() { return std::getenv(kDisableVariable) != nullptr; }

std::optional<base::SecretBytes> load(Keystore& store, std::string_view account) {
  if (disabled()) return std::nullopt;
  return store.get(account);
}

KeyringStoreOutcome store_verified(Keystore& store, std::string_view account,
                                   base::ByteView secret) {
  if (disabled()) return KeyringStoreOutcome::StoreUnavailable;
  if (!store.set(account, secret)) return KeyringStoreOutcome::StoreUnavailable;
  std::optional<base::SecretBytes> back = load(store, account);
  // A missing or different copy is removed, so no later load can pick up a wrong secret.
  if (!back || !base::constant_time_equal(back->view(), secret)) {
    store.remove(account);
    return KeyringStoreOutcome::StoreMismatch;
  }
  return KeyringStoreOutcome::StoreVerified;
}

void delete_entry(Keystore& store, std::string_view account) { store.remove(account); }

}  // namespace messenger_app::vaultflow::keystore
