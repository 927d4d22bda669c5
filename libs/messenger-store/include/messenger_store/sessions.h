// Olm sessions with contacts' devices (`crypto_sessions`): each new session of a device adds a
// row, and the newest by `updated_at` is the device's current one. Each call is one statement
// on the handle's thread, inside the caller's transaction when one is open.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/secret.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_store {

struct CryptoSessionRow {
  std::string session_id;
  base::SecretBytes session_blob;  // the session's pickle
  std::string trust_state;
  std::string safety_number_hash;
  bool stale_after_restore = false;  // restored from a backup: not for sending
  int64_t updated_at = 0;
};

struct CryptoSessionListItem {
  std::string device_id;
  CryptoSessionRow session;
};

// A session to write; the texts and bytes must outlive the call only.
struct NewCryptoSession {
  std::string_view contact_id;
  std::string_view device_id;
  std::string_view session_id;
  base::ByteView session_blob;
  std::string_view trust_state;
  std::string_view safety_number_hash;
  bool stale_after_restore = false;
};

// The session of that id, with whose it is; nothing when none is stored under it.
struct StoredCryptoSession {
  std::string contact_id;
  CryptoSessionListItem row;
};
Result<std::optional<StoredCryptoSession>> get_crypto_session_by_id(EncryptedDb& db,
                                                                   std::string_view session_id);

// The device's newest session, or nothing when it has none.
Result<std::optional<CryptoSessionRow>> get_crypto_session(EncryptedDb& db,
                                                           std::string_view contact_id,
                                                           std::string_view device_id);
// Adds the session, or replaces the row of the same session id whole (whichever contact or
// device it belonged to), stamped now.
Result<void> put_crypto_session(EncryptedDb& db, const NewCryptoSession& session);
// Every session of the contact, superseded ones included, newest first.
Result<std::vector<CryptoSessionListItem>> list_crypto_sessions_all(EncryptedDb& db,
                                                                    std::string_view contact_id);
// Removes every session of the device, superseded ones included; how many rows went.
Result<uint64_t> delete_crypto_sessions_of_device(EncryptedDb& db, std::string_view contact_id,
                                                  std::string_view device_id);
// Flags every session as restored from a backup; returns how many rows there are.
Result<uint32_t> mark_all_crypto_sessions_stale(EncryptedDb& db);
// True when the device's newest session exists and is not stale; trust is not consulted.
Result<bool> crypto_session_send_allowed(EncryptedDb& db, std::string_view contact_id,
                                         std::string_view device_id);

}  // namespace messenger_store
