/*
 * Turns the store's error values into text: a fixed identifier or a readable message for a
 * RelayError, and a composed message for a RelayStoreError. The functions hold no state, and each
 * has a fallback after its switch for a value that no case matches.
 */
#include "messenger_relay_store/errors.h"

namespace messenger_relay_store {

// The views point at string literals, so they stay valid for the whole run. The switch has no
// default, which lets a compiler that checks enum switches report an enumerator added without a
// name.
std::string_view variant_name(RelayError error) {
  switch (error) {
    case RelayError::TooLarge:
      return "TooLarge";
    case RelayError::MailboxFull:
      return "MailboxFull";
    case RelayError::QuotaExceeded:
      return "QuotaExceeded";
    case RelayError::RateLimited:
      return "RateLimited";
    case RelayError::Replay:
      return "Replay";
    case RelayError::NotFound:
      return "NotFound";
    case RelayError::Unauthorized:
      return "Unauthorized";
    case RelayError::InviteRequired:
      return "InviteRequired";
    case RelayError::TokenRequired:
      return "TokenRequired";
    case RelayError::Malformed:
      return "Malformed";
    case RelayError::Expired:
      return "Expired";
    case RelayError::Internal:
      return "Internal";
    case RelayError::StorageFull:
      return "StorageFull";
    case RelayError::StoreDamaged:
      return "StoreDamaged";
  }
  return "RelayError";
}

// One kind serves several operations: TooLarge also answers an empty or oversized blob or invite,
// and QuotaExceeded a database that has reached its cap.
std::string_view display(RelayError error) {
  switch (error) {
    case RelayError::TooLarge:
      return "envelope exceeds max size";
    case RelayError::MailboxFull:
      return "mailbox storage quota exceeded";
    case RelayError::QuotaExceeded:
      return "too many envelopes in mailbox";
    case RelayError::RateLimited:
      return "rate limited";
    case RelayError::Replay:
      return "duplicate/replayed envelope";
    case RelayError::NotFound:
      return "not found";
    case RelayError::Unauthorized:
      return "unauthorized";
    case RelayError::InviteRequired:
      return "invite token required";
    case RelayError::TokenRequired:
      return "first-contact token required";
    case RelayError::Malformed:
      return "malformed request";
    case RelayError::Expired:
      return "expired";
    case RelayError::Internal:
      return "internal relay error";
    case RelayError::StorageFull:
      return "relay storage full";
    // failure_kind chooses this for SQLITE_CORRUPT, SQLITE_NOTADB and an SQLITE_ERROR that carries
    // only its standard text.
    case RelayError::StoreDamaged:
      return "store damaged";
  }
  // Reached only by a value outside the enumerators; it reads the same as Internal.
  return "internal relay error";
}

// The kind decides which fields are read: db for Db, found and supported for SchemaTooNew, and
// detail for the other two. Code that builds an error must fill those that belong to its kind.
std::string display(const RelayStoreError& error) {
  switch (error.kind) {
    case RelayStoreError::Kind::Db:
      return "relay database error: " + sqlite::display(error.db);
    case RelayStoreError::Kind::SchemaTooNew:
      return "relay database schema " + std::to_string(error.found) +
             " is newer than this build supports (" + std::to_string(error.supported) + ")";
    case RelayStoreError::Kind::Damaged:
      return "relay database is damaged (" + error.detail +
             "); the file was left unchanged: restore it from a backup or move it aside";
    case RelayStoreError::Kind::NotRelayStore:
      return "the file is not a relay database: it holds tables of another program (" +
             error.detail + "); the file was left unchanged";
  }
  return "relay database error";
}

}  // namespace messenger_relay_store
