// The record of every relay stake and deregistration the profile signed: each submission is
// written, with its raw transactions, before it goes to a gateway, and settled with what the
// gateway answered. So a transaction that a gateway may have relayed is never known only to a
// process that ended (or was stopped) before the answer. The newest 32 submissions are kept,
// oldest first, as one JSON array in the profile store. Before a relay is paid for again the
// journal is read back: a submission for it that may be on its way is not paid twice.
// Functions on the caller's store handle; its thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/codec.h"
#include "messenger_onchain_pay/transactions.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::relay_wizard {

inline constexpr std::string_view kStakeJournalKey = "relay_stake_journal_v1";
inline constexpr size_t kStakeJournalEntries = 32;

// The states of a submission.
inline constexpr std::string_view kSubmitting = "submitting";  // written, answer not yet known
inline constexpr std::string_view kAccepted = "accepted";
inline constexpr std::string_view kRefused = "refused";
inline constexpr std::string_view kUnanswered = "unanswered";  // the transport failed: unknown
// Submitting or unanswered, then found unknown to the gateway, its coins unspent: they are free.
inline constexpr std::string_view kReleased = "released";

struct StakeSubmission {
  static constexpr std::string_view kJsonName = "StakeSubmission";
  std::string operation;  // "stake" or "dereg"
  std::string route;      // "package" or "single"
  std::string gateway;
  std::vector<std::string> txids;      // parent first for a package
  std::vector<std::string> raw_hexes;  // in submission order
  std::string state;
  std::string detail;              // the refusal words or the transport failure, once known
  std::string relay_id;            // hex; empty in records that predate it
  std::vector<std::string> spent;  // "txid:vout" of the account's coins the submission spends
  uint64_t signed_at = 0;          // Unix seconds; 0 in records that predate it

  template <class V>
  void fields(V& v) {
    v("operation", operation);
    v("route", route);
    v("gateway", gateway);
    v("txids", txids);
    v("raw_hexes", raw_hexes);
    v("state", state);
    v("detail", detail, wire_json::defaulted);
    v("relay_id", relay_id, wire_json::defaulted);
    v("spent", spent, wire_json::defaulted);
    v("signed_at", signed_at, wire_json::defaulted);
  }
  bool operator==(const StakeSubmission&) const = default;
};

// The stored submissions, none when absent; the store error's debug text, or the reader's
// words, when the journal cannot be read: it may name a transaction already sent.
base::Result<std::vector<StakeSubmission>, std::string> stake_journal(
    messenger_store::EncryptedDb& db);

// Appends the submission as "submitting", signed now (dropping the oldest beyond 32), and
// commits it; the journal's read error, or the store error's debug text when it cannot be
// written, in which case nothing may be sent (a journal that does not read is never written
// over). Every change of the journal reads and writes it in one transaction (the caller's when
// one is open), so that another connection of the profile never writes over a submission.
base::Result<void, std::string> record_submission(messenger_store::EncryptedDb& db,
                                                  StakeSubmission submission);
// Sets the state and detail of the newest submission of these transactions; a write failure
// is dropped (the submission stays "submitting", which says as much).
void settle_submission(messenger_store::EncryptedDb& db, const std::vector<std::string>& txids,
                       std::string_view state, std::string_view detail);
// The same for a submission still "submitting" or "unanswered" only: what the recheck of open
// payments found leaves alone one whose own send has settled it meanwhile.
void settle_open_submission(messenger_store::EncryptedDb& db, const std::vector<std::string>& txids,
                            std::string_view state, std::string_view detail);

// Whether the submission may still be on its way and holds its coins: "submitting" or
// "unanswered".
bool is_open_submission(const StakeSubmission& entry);

// The newest submission for the relay (records without a relay id count as its own), when it is
// of `operation` and may be on its way: "submitting", "unanswered" or "accepted", and the
// gateway's unspent outputs `unspent` show it (an output of one of its transactions, or one of
// the coins it spends gone). One the gateway shows nothing of is not pending: its coins are
// unspent, so paying again spends them again and only one of the two can be mined.
std::optional<StakeSubmission> pending_submission(
    std::span<const StakeSubmission> journal, std::string_view operation, std::string_view relay_id,
    std::span<const messenger_onchain_pay::Utxo> unspent);

// Marks "released" the relay's submissions (records without a relay id count as its own) still
// "submitting" or "unanswered" that the gateway's unspent outputs `unspent` show nothing of, so
// their coins are free again; a write failure is dropped (they stay held).
void release_unseen_submissions(messenger_store::EncryptedDb& db, std::string_view relay_id,
                                std::span<const messenger_onchain_pay::Utxo> unspent);

}  // namespace messenger_app::relay_wizard
