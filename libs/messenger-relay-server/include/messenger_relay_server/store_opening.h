// Opening the relay store at start-up from the environment or a configuration file: the limits
// record, the message and abandoned-mailbox lifetimes, the at-rest key, and the refusals of a
// start-up that would silently weaken the relay. Runs once on the start-up thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/result.h"
#include "base/secret.h"
#include "messenger_relay_server/config.h"
#include "messenger_relay_store/relay_store.h"

namespace messenger_relay_server {

using messenger_relay_store::RelayStore;
using messenger_relay_store::RelayStoreError;
using messenger_relay_store::RelayStoreLimits;

// A start-up that is refused before the store is opened (exit status 2).
struct RelayStartupError {
  enum class Kind {
    PlaintextPersistentDb,
    MissingStorageCap,  // `detail`: the variable's name
    WeakDbKey,
    UnrecognizedAdmissionMode,
    BadAbandonedMailboxTtl,  // `detail`: the value, trimmed
    UnreadableDbKeyFile,     // `detail`: the path and the system's error text
  };
  Kind kind;
  std::string detail;
};

std::string display(const RelayStartupError& error);

// A refusal, or a store that passed the checks and still could not be opened.
using OpenStoreError = std::variant<RelayStartupError, RelayStoreError>;

inline constexpr uint64_t kDefaultAbandonedMailboxTtlSecs = 2592000;
inline constexpr size_t kMinDbKeyBytes = 32;

// TAVRIN_RELAY_DB_KEY as it stands, else TAVRIN_RELAY_DB_KEY_FILE's text trimmed; none when
// neither is given. A key file that is named but cannot be read is a refusal, never "no key".
base::Result<std::optional<base::SecretBytes>, RelayStartupError> relay_db_key();

// TAVRIN_RELAY_TTL when it is 1 to 31536000, else 86400 for a limited relay, 604800 for an
// official one and 1209600 otherwise.
uint64_t relay_message_ttl_secs(bool official, bool msg_limit_set);

struct AbandonedMailboxTtl {
  uint64_t secs = kDefaultAbandonedMailboxTtlSecs;
  std::optional<std::string> note;  // for the operator, when the clean-up is switched off
};
base::Result<AbandonedMailboxTtl, RelayStartupError> resolve_abandoned_mailbox_ttl_secs(
    const std::optional<std::string>& value);

struct OpenedStore {
  RelayStore store;
  bool admin_token_held = false;  // an operator token was installed
};

// The admin token is installed from TAVRIN_RELAY_ADMIN_TOKEN when it is set and not empty.
base::Result<OpenedStore, OpenStoreError> open_store_from_env();
// As open_store_from_env with the validated file's settings; the admin token only when
// `admin_enabled`.
base::Result<OpenedStore, OpenStoreError> open_store_from_config(const RelayConfig& config);

}  // namespace messenger_relay_server
