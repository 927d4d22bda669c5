/*
 * Turns settings from the environment or from a RelayConfig into an opened store with its
 * descriptor cache, its clock judgement and a flag for the admin token. Both entry points check
 * the mode, caps and key before a database file is touched, then go through open_store, which
 * judges the clock, opens the store, records the time and opens the cache. Startup refusals and
 * store failures both leave as OpenStoreError; display turns the refusals into text for the
 * operator.
 */
#include "messenger_relay_server/store_opening.h"

#include <algorithm>
#include <ctime>
#include <string_view>

#include "durations.h"
#include "messenger_relay_server/env.h"
#include "messenger_relay_server/read_file.h"

namespace messenger_relay_server {

namespace {

constexpr const char* kAbandonedVar = "TAVRIN_RELAY_ABANDONED_MAILBOX_TTL_SECS";
constexpr const char* kMaxDbBytesVar = "TAVRIN_RELAY_MAX_DB_BYTES";
constexpr const char* kMaxPendingVar = "TAVRIN_RELAY_MAX_PENDING_ENVELOPES";
constexpr const char* kMaxMailboxesVar = "TAVRIN_RELAY_MAX_MAILBOXES";

RelayStartupError refusal(RelayStartupError::Kind kind, std::string detail = {}) {
  return {kind, std::move(detail)};
}

// A cap as read, with the "<variable>=<value>" of a variable that is set but is no decimal
// number ("50GiB"): such a cap counts as none, and where the caps are required its refusal says
// what it read rather than asking again for a cap that the operator believes is set.
struct StoreCap {
  uint64_t value = 0;
  std::optional<std::string> unreadable;
};

// Both entry points fill this by position, so the field order is part of the contract: swapping
// two fields would compile and silently exchange their caps.
struct StoreCaps {
  StoreCap max_db_bytes;
  StoreCap max_pending_envelopes;
  StoreCap max_mailboxes;
};

// Unset and blank both give an empty cap, while "10k" gives value 0 with "<variable>=10k" in
// unreadable. A plain "0" is readable, so check_persistent reports it as missing, not as
// unreadable.
StoreCap env_cap(const char* variable) {
  const std::optional<std::string> text = env_text(variable);
  if (!text || trim(*text).empty()) return {};
  if (auto value = env_u64(variable)) return {*value, std::nullopt};
  return {0, std::string(variable) + "=" + std::string(trim(*text))};
}

// The key and cap rules shared by both entry points; the key to open with comes back.
base::Result<std::optional<base::SecretBytes>, RelayStartupError> check_persistent(
    bool persistent, const StoreCaps& caps) {
  // The key is resolved before persistence is looked at, so an unreadable or blank key file stops
  // an in-memory relay too.
  auto key = TRY(relay_db_key());
  // An in-memory store needs neither caps nor a key, so a key that was read is dropped here.
  if (!persistent) return std::optional<base::SecretBytes>();
  if (key) {
    // Length is counted in bytes of the secret as given: 64 hex digits count as 64, not as the 32
    // bytes they spell. The override lifts only this length check; the caps are still required.
    if (key->size() < kMinDbKeyBytes && !env_flag("TAVRIN_RELAY_ALLOW_WEAK_DB_KEY")) {
      return base::fail(refusal(RelayStartupError::Kind::WeakDbKey));
    }
  } else if (!env_flag("TAVRIN_RELAY_ALLOW_PLAINTEXT_DB")) {
    return base::fail(refusal(RelayStartupError::Kind::PlaintextPersistentDb));
  }
  // The override skips the whole loop, including the report of an unreadable cap, which then acts
  // as 0.
  if (!env_flag("TAVRIN_RELAY_ALLOW_UNBOUNDED_DB")) {
    const std::pair<const char*, const StoreCap&> checks[] = {
        {kMaxDbBytesVar, caps.max_db_bytes},
        {kMaxPendingVar, caps.max_pending_envelopes},
        {kMaxMailboxesVar, caps.max_mailboxes}};
    // Stops at the first cap that is zero, in the order listed, so an operator with several caps
    // unset is told of them one start at a time.
    for (const auto& [name, cap] : checks) {
      if (cap.value != 0) continue;
      if (cap.unreadable)
        return base::fail(refusal(RelayStartupError::Kind::UnreadableStorageCap, *cap.unreadable));
      return base::fail(refusal(RelayStartupError::Kind::MissingStorageCap, name));
    }
  }
  return key;
}

// "2026-03-01 12:00 UTC".
std::string utc_minute(int64_t secs) {
  std::time_t t = std::time_t(secs);
  std::tm parts{};
  // The "?" stays when gmtime_r cannot represent the time, so a wild clock value still yields a
  // printable message.
  char text[32] = "?";
  if (::gmtime_r(&t, &parts) != nullptr)
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts);
  return text;
}

// "100 days 3 h 5 min".
std::string span_text(int64_t secs) {
  // Each unit is taken from the remainder of the larger one: 8651100 s is 100 days with 11100 s
  // left, which is 3 h and 5 min. Odd seconds are dropped. Once there are days the hours are
  // printed even at zero, so 86400 gives "1 day 0 h 0 min".
  const int64_t days = secs / 86400, hours = secs % 86400 / 3600, minutes = secs % 3600 / 60;
  std::string text;
  if (days > 0) text += std::to_string(days) + (days == 1 ? " day " : " days ");
  if (days > 0 || hours > 0) text += std::to_string(hours) + " h ";
  return text + std::to_string(minutes) + " min";
}

// A refusal of a file names it, with what the operator can do about it, prefixed to the store's
// own text.
RelayStoreError of_file(RelayStoreError error, const std::string& path, std::string_view remedy) {
  const std::string named = path + (remedy.empty() ? "" : " (" + std::string(remedy) + ")") + ": ";
  // The two kinds of error keep their text in different fields, so the prefix has to go into the
  // one that belongs to the kind.
  if (error.kind == RelayStoreError::Kind::Db) {
    error.db.message = named + error.db.message;
  } else {
    error.detail = named + error.detail;
  }
  return error;
}

// The store and the descriptor cache are separate databases opened with the same limits, mode and
// key. The clock judgement travels with them so that the caller learns whether expiry must count
// from the last write.
struct OpenedFile {
  RelayStore store;
  ClockJudgement clock;
  RelayStore descriptor_cache;
};

// The order matters: the newest write is read and judged before this start records its own time,
// otherwise the clock would be compared with itself. An error at any step returns at once, and
// what was opened so far is released by its destructors.
base::Result<OpenedFile, OpenStoreError> open_store(const std::optional<std::string>& path,
                                                    const RelayStoreLimits& limits, RelayMode mode,
                                                    const std::optional<base::SecretBytes>& key) {
  // A view into the caller's key, so the key must stay alive until both databases are open.
  const std::optional<base::ByteView> key_view =
      key ? std::optional(key->view()) : std::optional<base::ByteView>();
  const auto now = int64_t(now_secs());
  // The default judgement stands for an in-memory store, and for a file whose newest write could
  // not be read.
  ClockJudgement clock;
  if (path) {
    // A file that does not read is left to the opening to report.
    if (auto newest = RelayStore::newest_write_time_in(*path, key_view)) {
      auto judged = judge_clock(*newest, now, shortest_life(limits));
      if (!judged) return base::fail(OpenStoreError(judged.error()));
      clock = std::move(judged).value();
    }
  }
  auto opened = path ? RelayStore::open(*path, limits, mode, key_view)
                     : RelayStore::open_in_memory(limits, mode);
  if (!opened) {
    // SQLite's texts ("unable to open database file") name no file: the store's path, and where
    // the file could not be opened at all what the relay needs of it, tell the operator what to
    // mend. The store's own refusals of a file's contents say what they found already.
    RelayStoreError error = std::move(opened).error();
    if (path && error.kind == RelayStoreError::Kind::Db) {
      // SQLite's SQLITE_CANTOPEN. Other database errors get the path without the remedy, since a
      // directory's permissions would not explain them.
      constexpr int kCannotOpen = 14;
      error = of_file(std::move(error), *path,
                      error.db.code == kCannotOpen
                          ? "its directory must exist and be writable by the relay's user"
                          : "");
    }
    return base::fail(OpenStoreError(std::move(error)));
  }
  // A clock the relay counts past is not recorded: the newest write stays a trusted time.
  if (path && !clock.counted_from) {
    // An accepted clock jump needs reset_write_time, because the recorded time may lie ahead of
    // the clock; an ordinary start only notes the time.
    auto recorded = clock.taken_as_it_reads ? opened->reset_write_time(now)
                                            : opened->note_write_time(now);
    if (!recorded) {
      return base::fail(OpenStoreError(RelayStoreError::database(
          sqlite::Error{1, "the clock could not be recorded in the store"})));
    }
  }
  // For tests of a full store on machines where no small file system can be mounted.
  if (auto pages = env_u64("TAVRIN_RELAY_TEST_MAX_PAGE_COUNT"); pages && *pages > 0) {
    if (!opened->cap_pages_for_drill(*pages)) {
      return base::fail(OpenStoreError(RelayStoreError::database(
          sqlite::Error{1, "TAVRIN_RELAY_TEST_MAX_PAGE_COUNT could not be applied"})));
    }
  }
  // The cache file sits beside the store under the store's path plus a suffix. An in-memory store
  // gets an in-memory cache, so no file is left behind.
  const std::string cache_path = path ? *path + std::string(kDescriptorCacheSuffix) : "";
  auto cache = path ? RelayStore::open(cache_path, limits, mode, key_view)
                    : RelayStore::open_in_memory(limits, mode);
  if (!cache) {
    // Its remedy is not the store's: what it holds is fetched again once it is removed.
    return base::fail(
        OpenStoreError(of_file(std::move(cache).error(), cache_path,
                               "the roster descriptor cache: remove it with its "
                               "-wal and -shm files and the relay fetches it again")));
  }
  return OpenedFile{std::move(opened).value(), std::move(clock), std::move(cache).value()};
}

// True when a token was installed.
bool install_admin_token(RelayStore& store) {
  auto token = env_nonempty("TAVRIN_RELAY_ADMIN_TOKEN");
  // The store is told explicitly that there is no token, and the false result becomes the caller's
  // `held` flag.
  if (!token) {
    store.set_admin_token(std::nullopt);
    return false;
  }
  base::SecretBytes secret(base::as_bytes(*token));
  // The secret has to be built first, because the wipe overwrites the very bytes it is built from.
  base::wipe(token->data(), token->size());
  store.set_admin_token(secret.view());
  return true;
}

// Lifts a startup refusal into OpenStoreError, so that TRY can pass it on from functions that also
// return store errors.
template <class T>
base::Result<T, OpenStoreError> refused(base::Result<T, RelayStartupError> result) {
  if (!result) return base::fail(OpenStoreError(std::move(result).error()));
  return std::move(result).value();
}

}  // namespace

// What error.detail holds depends on the kind: a variable name for a missing cap,
// "<variable>=<value>" for an unreadable one, a path for the key file, a clock description for the
// clock. Code that creates a refusal must fill it to suit the sentence here.
std::string display(const RelayStartupError& error) {
  using Kind = RelayStartupError::Kind;
  switch (error.kind) {
    case Kind::PlaintextPersistentDb:
      return "refusing to open a PERSISTENT relay DB without at-rest encryption. Set "
             "TAVRIN_RELAY_DB_KEY (or TAVRIN_RELAY_DB_KEY_FILE) to a strong secret so the DB is "
             "SQLCipher-encrypted, or set TAVRIN_RELAY_ALLOW_PLAINTEXT_DB=1 for LOCAL DEV ONLY.";
    case Kind::MissingStorageCap:
      return "persistent relay DB requires " + error.detail +
             ">0 (fail-closed). ALL THREE storage caps must be set: TAVRIN_RELAY_MAX_DB_BYTES "
             "(e.g. 50GiB), TAVRIN_RELAY_MAX_PENDING_ENVELOPES and TAVRIN_RELAY_MAX_MAILBOXES. "
             "Set TAVRIN_RELAY_ALLOW_UNBOUNDED_DB=1 for LOCAL DEV ONLY.";
    case Kind::UnreadableStorageCap:
      return "refusing to start: " + error.detail +
             " is not a decimal number. A storage cap is a plain count (bytes for "
             "TAVRIN_RELAY_MAX_DB_BYTES, e.g. 53687091200 for 50 GiB), with no unit.";
    case Kind::WeakDbKey:
      return "refusing a too-short SQLCipher at-rest secret: it is applied as a RAW key (no "
             "PBKDF2/salt stretching), so its strength equals its own entropy. Supply at least " +
             std::to_string(kMinDbKeyBytes) +
             " bytes of a random secret (e.g. `openssl rand -hex 32`), or set "
             "TAVRIN_RELAY_ALLOW_WEAK_DB_KEY=1 for LOCAL DEV ONLY.";
    case Kind::UnrecognizedAdmissionMode:
      return "refusing to start: an unrecognized relay admission mode. Use one of: public, "
             "invite-only, private-self-host. An unknown value must NOT silently admit publicly.";
    case Kind::BadAbandonedMailboxTtl:
      return std::string(kAbandonedVar) + "=" + error.detail +
             " — неприменимо. Ожидается целое число секунд: 0 означает «уборка брошенных ящиков "
             "выключена», всё прочее обязано быть не меньше суток (" +
             std::to_string(kOneDay) +
             "). Значение ниже суток снесло бы живые ящики, поэтому реле не стартует, а не "
             "подставляет умолчание.";
    case Kind::UnreadableDbKeyFile:
      return "cannot read the at-rest key file named by TAVRIN_RELAY_DB_KEY_FILE (" + error.detail +
             "); refusing to start rather than treat it as no key.";
    case Kind::EmptyDbKeyFile:
      // The key file is where the store's key lives: a blank one means the key was lost, and
      // the only sound way on is to put it back, not to open the store some other way.
      return "refusing to start: the at-rest key file " + error.detail +
             " (TAVRIN_RELAY_DB_KEY_FILE) is empty. Put the store's key back into it: a new key "
             "does not open the store written under the old one. A new store takes at least " +
             std::to_string(kMinDbKeyBytes) + " random bytes (e.g. `openssl rand -hex 32`).";
    case Kind::ClockBehindStore:
      return "refusing to start: the system clock reads " + error.detail +
             ". Envelopes taken now would get expiry times that run out as soon as the clock is "
             "right, and vanish then. Set the clock, or set " +
             std::string(kAllowClockJumpVar) + "=1 to take it as it reads.";
  }
  // Reached only by a value outside the enum. With no default case, a compiler can warn when a new
  // kind lacks its text.
  return {};
}

// The threshold that judge_clock uses for a clock set ahead: a jump longer than this could expire
// something written just before the stop. Zero lives are skipped, as they would otherwise win the
// minimum. Lives of 86400, 604800 and 0 give 86400, provided kMaxMessageTtlSecs, the starting
// value and upper bound, is no smaller.
int64_t shortest_life(const RelayStoreLimits& limits) {
  uint64_t shortest = messenger_relay_store::kMaxMessageTtlSecs;
  for (uint64_t life : {limits.message_ttl_secs, limits.attachment_ttl_secs,
                        limits.abandoned_mailbox_ttl_secs}) {
    if (life != 0) shortest = std::min(shortest, life);
  }
  return int64_t(shortest);
}

// A clock behind the newest write by more than the tolerance is refused, since new mail would get
// wrong expiry times. A clock too far ahead is let through, but time is counted from the newest
// write. With newest 1000000, now 1700000 and a shortest life of 604800, the gap of 700000 is too
// long: counted_from becomes 1000000 and the warning says "8 days 2 h 26 min". Gaps exactly at
// either bound pass without a warning.
base::Result<ClockJudgement, RelayStartupError> judge_clock(std::optional<int64_t> newest,
                                                            int64_t now, int64_t shortest_life) {
  ClockJudgement judged;
  // With no recorded write there is nothing to compare with, so the clock is accepted silently.
  if (!newest) return judged;
  const bool taken = env_flag(kAllowClockJumpVar);
  std::string detail;
  if (now < *newest - kClockBehindTolerance) {
    detail = utc_minute(now) + ", " + span_text(*newest - now) +
             " before the newest write this store recorded (" + utc_minute(*newest) + ")";
    if (!taken) return base::fail(refusal(RelayStartupError::Kind::ClockBehindStore, detail));
  } else if (now - *newest > shortest_life) {
    detail = utc_minute(now) + ", " + span_text(now - *newest) +
             " after the newest write this store recorded (" + utc_minute(*newest) +
             "), more than the shortest life it grants (" + span_text(shortest_life) + ")";
    if (!taken) {
      // Setting this also keeps open_store from recording the doubtful time, so the next start
      // compares with the same write again.
      judged.counted_from = *newest;
      judged.warning = "the system clock reads " + detail +
                       ". Until the clock is confirmed, expiry goes by the time the relay counts "
                       "from that write, so nothing expires early if the clock is set ahead; if "
                       "the relay really was stopped that long, its mail expires late. The chain "
                       "tip confirms the clock where a chain roster is configured; else, once the "
                       "clock is right, restart with " +
                       std::string(kAllowClockJumpVar) + "=1.";
      return judged;
    }
  } else {
    return judged;
  }
  // Only an out-of-range clock with the override set gets here. On an ordinary start the override
  // changes nothing, so leaving it set neither warns nor resets the store's time.
  judged.taken_as_it_reads = true;
  judged.warning = std::string(kAllowClockJumpVar) + "=1 — the clock is taken as it reads: " +
                   detail + "; the store now counts from it";
  return judged;
}

// The variable wins over the key file, which is then not read at all. An empty optional means that
// no key was configured; a key file that is named but unreadable, not UTF-8 or blank is an error,
// so a lost key cannot pass for a plaintext setup.
base::Result<std::optional<base::SecretBytes>, RelayStartupError> relay_db_key() {
  if (auto key = env_nonempty("TAVRIN_RELAY_DB_KEY")) {
    base::SecretBytes secret(base::as_bytes(*key));
    base::wipe(key->data(), key->size());
    return std::optional(std::move(secret));
  }
  auto path = env_nonempty("TAVRIN_RELAY_DB_KEY_FILE");
  if (!path) return std::optional<base::SecretBytes>();
  auto read = detail::read_file(*path);
  if (!read) {
    return base::fail(
        refusal(RelayStartupError::Kind::UnreadableDbKeyFile, *path + ": " + read.error()));
  }
  std::string text = std::move(read).value();
  if (!valid_utf8(text)) {
    base::wipe(text.data(), text.size());
    return base::fail(
        refusal(RelayStartupError::Kind::UnreadableDbKeyFile, *path + ": not UTF-8 text"));
  }
  // Trimming keeps a line break at the end of the file from becoming part of the key, which would
  // then not match the same secret given in the variable.
  std::string_view trimmed = trim(text);
  if (trimmed.empty()) return base::fail(refusal(RelayStartupError::Kind::EmptyDbKeyFile, *path));
  // `trimmed` looks into the buffer of `text`, so the key must be built before that buffer is
  // wiped.
  std::optional<base::SecretBytes> key(std::in_place, base::as_bytes(trimmed));
  base::wipe(text.data(), text.size());
  return key;
}

// An explicit lifetime from 1 second to kOneYear wins; anything else, such as "0" or "7d", falls
// through to the defaults without an error. Of these a message limit comes first and gives 1 day,
// even on an official relay; an official relay without one gives 7 days, and the rest 14 days.
uint64_t relay_message_ttl_secs(bool official, bool msg_limit_set) {
  if (auto text = env_text("TAVRIN_RELAY_TTL")) {
    auto ttl = parse_decimal(*text);
    if (ttl && *ttl >= 1 && *ttl <= kOneYear) return *ttl;
  }
  if (msg_limit_set) return 86400;
  if (official) return 604800;
  return 1209600;
}

// Unset or blank keeps the defaults of AbandonedMailboxTtl. "0" is valid and switches the cleanup
// off, with a note for the operator. "3600" is refused, as is text that is no number: falling back
// to a default would hide the mistake.
base::Result<AbandonedMailboxTtl, RelayStartupError> resolve_abandoned_mailbox_ttl_secs(
    const std::optional<std::string>& value) {
  if (!value || trim(*value).empty()) return AbandonedMailboxTtl{};
  std::string trimmed(trim(*value));
  auto secs = parse_decimal(trimmed);
  if (!secs || (*secs >= 1 && *secs < kOneDay)) {
    return base::fail(refusal(RelayStartupError::Kind::BadAbandonedMailboxTtl, trimmed));
  }
  AbandonedMailboxTtl ttl{*secs, std::nullopt};
  if (*secs == 0) {
    ttl.note = std::string(kAbandonedVar) +
               "=0 — уборка брошенных ящиков ВЫКЛЮЧЕНА. Пустой ящик, к которому не обращались, "
               "останется в базе навсегда; при парных ящиках их до четырёх на пару в эпоху. "
               "Умолчание — " +
               std::to_string(kDefaultAbandonedMailboxTtlSecs) + " с.";
  }
  return ttl;
}

// Numbers that only tune behaviour, such as the message limit, fall back when unreadable, while
// the mode, the abandoned-mailbox lifetime and the required caps stop the start.
base::Result<OpenedStore, OpenStoreError> open_store_from_env() {
  uint64_t msg_limit = 0;
  if (auto text = env_text("TAVRIN_RELAY_MSG_LIMIT")) {
    // The UINT32_MAX bound makes the narrowing cast further down lossless. A larger or unreadable
    // number counts as no limit, and then does not shorten the message lifetime either.
    msg_limit = parse_decimal(*text, UINT32_MAX).value_or(0);
  }
  uint64_t ttl = relay_message_ttl_secs(env_flag("TAVRIN_RELAY_OFFICIAL"), msg_limit != 0);

  RelayMode mode = RelayMode::Public;
  // A blank mode means public, but an unknown word is refused, so a typing error cannot open a
  // private relay to everybody.
  if (auto text = env_text("TAVRIN_RELAY_MODE"); text && !trim(*text).empty()) {
    auto parsed = parse_relay_mode(*text);
    if (!parsed) {
      return base::fail(
          OpenStoreError(refusal(RelayStartupError::Kind::UnrecognizedAdmissionMode)));
    }
    mode = *parsed;
  }
  const StoreCaps caps{env_cap(kMaxDbBytesVar), env_cap(kMaxPendingVar), env_cap(kMaxMailboxesVar)};
  auto abandoned = TRY(refused(resolve_abandoned_mailbox_ttl_secs(env_text(kAbandonedVar))));
  // Without a path the relay runs on an in-memory store, and check_persistent then asks for no
  // caps.
  auto path = env_nonempty("TAVRIN_RELAY_DB");
  auto key = TRY(refused(check_persistent(path.has_value(), caps)));

  // Sizes are in bytes and lives in seconds: 65536 is 64 KiB per envelope, 104857600 is 100 MiB
  // per mailbox, 7776000 is 90 days. The attachment life of 604800 also bounds shortest_life, so a
  // clock more than 7 days past the newest write is already doubted.
  RelayStoreLimits limits;
  limits.max_envelope_bytes = 65536;
  limits.max_mailbox_bytes = 104857600;
  limits.message_ttl_secs = ttl;
  limits.max_upload_bytes_per_sender_window = 10485760;
  limits.rate_limit_window_secs = 3600;
  limits.max_attachment_bytes = 8388608;
  limits.attachment_ttl_secs = 604800;
  limits.registration_bundle_ttl_secs = 7776000;
  limits.max_db_bytes = caps.max_db_bytes.value;
  limits.max_pending_envelopes = caps.max_pending_envelopes.value;
  limits.max_mailboxes = caps.max_mailboxes.value;
  limits.abandoned_mailbox_ttl_secs = abandoned.secs;
  limits.max_envelopes_per_mailbox = 5000;
  limits.prekey_fetch_rate_limit = 100;
  limits.contact_request_rate_limit = 20;
  limits.one_time_prekey_low_watermark = 5;
  limits.max_msgs_per_sender_window = uint32_t(msg_limit);
  limits.max_first_contact_per_recipient_window = 120;

  auto opened = TRY(open_store(path, limits, mode, key));
  // The token goes in before the store is moved into the result, since `opened.store` is not
  // usable after that.
  bool held = install_admin_token(opened.store);
  return OpenedStore{std::move(opened.store), held, std::move(opened.clock),
                     std::move(opened.descriptor_cache)};
}

// Follows the same path as the environment version, with limits taken from the config. The
// database key, the admin token and the override flags still come from the environment.
base::Result<OpenedStore, OpenStoreError> open_store_from_config(const RelayConfig& config) {
  auto mode = config.relay_mode();
  if (!mode) {
    return base::fail(OpenStoreError(refusal(RelayStartupError::Kind::UnrecognizedAdmissionMode)));
  }
  std::optional<std::string> path;
  if (config.db_path && !config.db_path->empty()) path = config.db_path;
  // The config's caps are already numbers, so `unreadable` stays empty and a zero cap is reported
  // as missing.
  const StoreCaps caps{
      {config.max_db_bytes}, {config.max_pending_envelopes}, {config.max_mailboxes}};
  auto key = TRY(refused(check_persistent(path.has_value(), caps)));

  RelayStoreLimits limits;
  limits.max_envelope_bytes = config.max_envelope_bytes;
  limits.max_mailbox_bytes = config.max_mailbox_bytes;
  limits.message_ttl_secs = config.message_ttl_secs;
  limits.max_upload_bytes_per_sender_window = config.max_upload_bytes_per_sender_window;
  limits.rate_limit_window_secs = config.rate_limit_window_secs;
  limits.max_attachment_bytes = config.max_attachment_bytes;
  limits.attachment_ttl_secs = config.attachment_ttl_secs;
  limits.registration_bundle_ttl_secs = config.registration_bundle_ttl_secs;
  limits.max_db_bytes = config.max_db_bytes;
  limits.max_pending_envelopes = config.max_pending_envelopes;
  limits.max_mailboxes = config.max_mailboxes;
  limits.abandoned_mailbox_ttl_secs = config.abandoned_mailbox_ttl_secs;
  limits.max_envelopes_per_mailbox = config.max_envelopes_per_mailbox;
  limits.prekey_fetch_rate_limit = config.prekey_fetch_rate_limit;
  limits.contact_request_rate_limit = config.contact_request_rate_limit;
  limits.one_time_prekey_low_watermark = config.one_time_prekey_low_watermark;
  limits.max_msgs_per_sender_window = config.max_msgs_per_sender_window;
  limits.max_first_contact_per_recipient_window = config.max_first_contact_per_recipient_window;

  auto opened = TRY(open_store(path, limits, *mode, key));
  // With admin disabled the token variable is not even read, and `held` is false.
  bool held = config.admin_enabled && install_admin_token(opened.store);
  return OpenedStore{std::move(opened.store), held, std::move(opened.clock),
                     std::move(opened.descriptor_cache)};
}

}  // namespace messenger_relay_server
