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
#include "messenger_relay_server/relay_clock.h"
#include "messenger_relay_store/relay_store.h"

namespace messenger_relay_server {

using messenger_relay_store::RelayStore;
using messenger_relay_store::RelayStoreError;
using messenger_relay_store::RelayStoreLimits;

// A start-up that is refused before the store is opened (exit status 2).
struct RelayStartupError {
  enum class Kind {
    PlaintextPersistentDb,
    MissingStorageCap,     // `detail`: the variable's name
    UnreadableStorageCap,  // `detail`: "<variable>=<value, trimmed>"
    WeakDbKey,
    UnrecognizedAdmissionMode,
    BadAbandonedMailboxTtl,  // `detail`: the value, trimmed
    UnreadableDbKeyFile,     // `detail`: the path and the system's error text
    EmptyDbKeyFile,          // `detail`: the path
    ClockBehindStore,        // `detail`: the clock, and how far before the store's newest write
  };
  Kind kind;
  std::string detail;
};

std::string display(const RelayStartupError& error);

// A refusal, or a store that passed the checks and still could not be opened.
using OpenStoreError = std::variant<RelayStartupError, RelayStoreError>;

inline constexpr uint64_t kDefaultAbandonedMailboxTtlSecs = 2592000;
// How far the clock may read before the store's newest recorded write (RelayStore::
// newest_write_time).
inline constexpr int64_t kClockBehindTolerance = kClockStepTolerance;
inline constexpr const char* kAllowClockJumpVar = "TAVRIN_RELAY_ALLOW_CLOCK_JUMP";
inline constexpr size_t kMinDbKeyBytes = 32;

// TAVRIN_RELAY_DB_KEY as it stands, else TAVRIN_RELAY_DB_KEY_FILE's text trimmed; none when
// neither is given. A key file that is named but cannot be read, or holds nothing but white
// space, is a refusal, never "no key".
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

// What the clock at start-up was held to be.
struct ClockJudgement {
  std::optional<std::string> warning;  // to print
  // The clock is not trusted: the relay counts its time from this, the store's newest write,
  // until the clock is confirmed (RelayClock::count_from).
  std::optional<int64_t> counted_from;
  // The operator took a clock that jumped as it reads (TAVRIN_RELAY_ALLOW_CLOCK_JUMP): the store
  // counts from it, and the sweeps of this run may remove what the jump aged.
  bool taken_as_it_reads = false;
};

// What the store file's name gains for the file of the roster peers' descriptor cache beside it
// ("relay.sqlite" and "relay.sqlite-descriptors"), which has its own writer and log so that a
// harvest never holds the mail's writer nor has its log flushed by the mail's commits. It is
// opened, keyed and checked as the store file is; what it holds is fetched again when it is gone.
inline constexpr std::string_view kDescriptorCacheSuffix = "-descriptors";

struct OpenedStore {
  RelayStore store;
  bool admin_token_held = false;  // an operator token was installed
  ClockJudgement clock;
  RelayStore descriptor_cache;  // the file named by kDescriptorCacheSuffix, or a private one
};

// The shortest life the store grants what it keeps: envelopes, attachments, and abandoned
// mailboxes where they are swept. A clock further ahead of the store's newest write than this
// would expire some of them at once.
int64_t shortest_life(const RelayStoreLimits& limits);

// Holds `now` against `newest`, the newest write the store recorded. More than
// kClockBehindTolerance before it is a refusal, since what arrives now would expire early once
// the clock is right. Later than it by more than `shortest_life` is a clock the relay cannot tell
// from one set ahead: it serves, counting its time from `newest` (expiry comes late if the relay
// really was off that long, never early). TAVRIN_RELAY_ALLOW_CLOCK_JUMP takes either clock as it
// reads. A store with no record passes. The store is opened only once the clock passed, so that
// a refused start leaves it as it was; the opening then records `now` unless the relay counts
// from `newest` (as the new record, for a jump taken as it reads).
base::Result<ClockJudgement, RelayStartupError> judge_clock(std::optional<int64_t> newest,
                                                            int64_t now, int64_t shortest_life);

// The admin token is installed from TAVRIN_RELAY_ADMIN_TOKEN when it is set and not empty.
base::Result<OpenedStore, OpenStoreError> open_store_from_env();
// As open_store_from_env with the validated file's settings; the admin token only when
// `admin_enabled`.
base::Result<OpenedStore, OpenStoreError> open_store_from_config(const RelayConfig& config);

}  // namespace messenger_relay_server
