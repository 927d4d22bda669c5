// The record of every relay stake and deregistration the profile signed: each submission is
// written, with its raw transactions, before it goes to a gateway, and settled with what the
// gateway answered. So a transaction that a gateway may have relayed is never known only to a
// process that ended (or was stopped) before the answer. The newest 32 submissions are kept,
// oldest first, as one JSON array in the profile store. Functions on the caller's store handle;
// its thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/codec.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::relay_wizard {

inline constexpr std::string_view kStakeJournalKey = "relay_stake_journal_v1";
inline constexpr size_t kStakeJournalEntries = 32;

// The states of a submission.
inline constexpr std::string_view kSubmitting = "submitting";  // written, answer not yet known
inline constexpr std::string_view kAccepted = "accepted";
inline constexpr std::string_view kRefused = "refused";
inline constexpr std::string_view kUnanswered = "unanswered";  // the transport failed: unknown

struct StakeSubmission {
  static constexpr std::string_view kJsonName = "StakeSubmission";
  std::string operation;  // "stake" or "dereg"
  std::string route;      // "package" or "single"
  std::string gateway;
  std::vector<std::string> txids;      // parent first for a package
  std::vector<std::string> raw_hexes;  // in submission order
  std::string state;
  std::string detail;  // the refusal words or the transport failure, once known

  template <class V>
  void fields(V& v) {
    v("operation", operation);
    v("route", route);
    v("gateway", gateway);
    v("txids", txids);
    v("raw_hexes", raw_hexes);
    v("state", state);
    v("detail", detail, wire_json::defaulted);
  }
  bool operator==(const StakeSubmission&) const = default;
};

// The stored submissions; an absent or unreadable entry reads as none.
std::vector<StakeSubmission> stake_journal(messenger_store::EncryptedDb& db);

// Appends the submission as "submitting" (dropping the oldest beyond 32) and commits it; the
// store error's debug text when it cannot be written, in which case nothing may be sent.
base::Result<void, std::string> record_submission(messenger_store::EncryptedDb& db,
                                                  StakeSubmission submission);
// Sets the state and detail of the newest submission of these transactions; a write failure
// is dropped (the submission stays "submitting", which says as much).
void settle_submission(messenger_store::EncryptedDb& db, const std::vector<std::string>& txids,
                       std::string_view state, std::string_view detail);

}  // namespace messenger_app::relay_wizard
