/*
 * Keeps relay stake and deregistration submissions as one JSON list under a single key, oldest
 * first, and moves its entries between states. A change reads the whole list, edits it in memory
 * and writes it all back, so each function that changes it opens a transaction before the read and
 * commits after the write. A submission is recorded first, settled later by its transaction ids,
 * and judged against the gateway's unspent outputs, which either show it or let an open one be
 * released.
 */
#include "messenger_app/relay_wizard/stake_journal.h"

#include <algorithm>
#include <set>

#include "base/clock.h"
#include "messenger_onchain_pay/client/history_check.h"
#include "messenger_store/create_once.h"
#include "messenger_store/kv.h"
#include "messenger_store/store_error.h"

namespace messenger_app::relay_wizard {

namespace {

using messenger_onchain_pay::client::norm_hex;

// Replaces the stored list with `entries`, so callers must pass the full journal and not just the
// changed entry.
base::Result<void, std::string> write_journal(messenger_store::EncryptedDb& db,
                                              const std::vector<StakeSubmission>& entries) {
  auto written =
      messenger_store::put_blob(db, kStakeJournalKey, base::as_bytes(wire_json::to_json(entries)));
  if (!written) return base::fail(messenger_store::debug(written.error()));
  return base::ok();
}

// Wider than open_state: an accepted submission still counts here, because the gateway's answer
// alone does not end its being pending.
bool may_be_on_its_way(std::string_view state) {
  return state == kSubmitting || state == kUnanswered || state == kAccepted;
}

bool open_state(std::string_view state) { return state == kSubmitting || state == kUnanswered; }

// An entry that names no relay matches every relay, so it is considered whichever relay is asked
// about.
bool of_relay(const StakeSubmission& entry, std::string_view relay_id) {
  return entry.relay_id.empty() || norm_hex(entry.relay_id) == norm_hex(relay_id);
}

// Whether the gateway's unspent outputs show anything of the submission.
bool shown_by(const StakeSubmission& entry, std::span<const messenger_onchain_pay::Utxo> unspent) {
  // Two signs count: an output of one of its own transactions is listed, or a coin it spends is no
  // longer listed. With spent coins aa:0 and bb:1 and only aa:0 listed, the missing bb:1 is
  // enough. An entry that names no coins can be shown by the first sign only.
  std::set<std::string> own_txids, coins;
  for (const auto& txid : entry.txids) own_txids.insert(norm_hex(txid));
  for (const auto& utxo : unspent) {
    if (own_txids.contains(norm_hex(utxo.txid))) return true;
    coins.insert(norm_hex(utxo.txid) + ":" + std::to_string(utxo.vout));
  }
  return std::any_of(entry.spent.begin(), entry.spent.end(),
                     [&](const auto& coin) { return !coins.contains(norm_hex(coin)); });
}

// Sets the state and detail of the newest submission of `txids` (when `only_open`, only while it
// is open); write failures are dropped.
void settle_newest(messenger_store::EncryptedDb& db, const std::vector<std::string>& txids,
                   std::string_view state, std::string_view detail, bool only_open) {
  auto scope = messenger_store::JoinedTransaction::begin(db);
  if (!scope) return;
  auto entries = stake_journal(db);
  if (!entries) return;
  // The whole list of ids must match, in the same order. The search runs from the newest entry and
  // ends at the first match, so with `only_open` a closed newest match leaves older ones with the
  // same ids untouched.
  for (auto entry = entries->rbegin(); entry != entries->rend(); ++entry) {
    if (entry->txids != txids) continue;
    if (only_open && !open_state(entry->state)) return;
    entry->state = std::string(state);
    entry->detail = std::string(detail);
    if (write_journal(db, *entries)) (void)scope->commit();
    return;
  }
}

}  // namespace

base::Result<std::vector<StakeSubmission>, std::string> stake_journal(
    messenger_store::EncryptedDb& db) {
  auto stored = messenger_store::read_blob(db, kStakeJournalKey);
  if (!stored) return base::fail(messenger_store::debug(stored.error()));
  // No stored value is an empty journal, while one that does not parse is an error; the functions
  // that change the journal then stop before writing, so unreadable data is not replaced by a new
  // list.
  if (!*stored) return std::vector<StakeSubmission>{};
  auto entries = wire_json::from_json<std::vector<StakeSubmission>>(base::as_text(**stored));
  if (!entries)
    return base::fail("the stake journal does not read: " + wire_json::display(entries.error()));
  return std::move(entries).value();
}

base::Result<void, std::string> record_submission(messenger_store::EncryptedDb& db,
                                                  StakeSubmission submission) {
  auto scope = messenger_store::JoinedTransaction::begin(db);
  if (!scope) return base::fail(messenger_store::debug(scope.error()));
  std::vector<StakeSubmission> entries = TRY(stake_journal(db));
  // The caller's state, detail and signing time are overwritten: each new entry starts as
  // submitting, stamped with the current time.
  submission.state = std::string(kSubmitting);
  submission.detail.clear();
  submission.signed_at = base::unix_seconds();
  entries.push_back(std::move(submission));
  // Trims from the front, where the oldest entries are: one entry over the limit drops exactly
  // one.
  if (entries.size() > kStakeJournalEntries)
    entries.erase(entries.begin(), entries.end() - kStakeJournalEntries);
  TRY(write_journal(db, entries));
  if (auto committed = scope->commit(); !committed)
    return base::fail(messenger_store::debug(committed.error()));
  return base::ok();
}

void settle_submission(messenger_store::EncryptedDb& db, const std::vector<std::string>& txids,
                       std::string_view state, std::string_view detail) {
  settle_newest(db, txids, state, detail, false);
}

void settle_open_submission(messenger_store::EncryptedDb& db, const std::vector<std::string>& txids,
                            std::string_view state, std::string_view detail) {
  settle_newest(db, txids, state, detail, true);
}

bool is_open_submission(const StakeSubmission& entry) { return open_state(entry.state); }

// The newest entry for the relay decides alone. If it is another operation, is settled as no
// longer on its way, or is not shown by `unspent`, the answer is none, even when an older entry
// would match.
std::optional<StakeSubmission> pending_submission(
    std::span<const StakeSubmission> journal, std::string_view operation, std::string_view relay_id,
    std::span<const messenger_onchain_pay::Utxo> unspent) {
  for (auto entry = journal.rbegin(); entry != journal.rend(); ++entry) {
    if (!of_relay(*entry, relay_id)) continue;
    if (entry->operation != operation || !may_be_on_its_way(entry->state)) return std::nullopt;
    if (!shown_by(*entry, unspent)) return std::nullopt;
    return *entry;
  }
  return std::nullopt;
}

void release_unseen_submissions(messenger_store::EncryptedDb& db, std::string_view relay_id,
                                std::span<const messenger_onchain_pay::Utxo> unspent) {
  auto scope = messenger_store::JoinedTransaction::begin(db);
  if (!scope) return;
  auto entries = stake_journal(db);
  if (!entries) return;
  bool released = false;
  // Goes through the whole journal, not just the newest entry. Accepted submissions are not open
  // and keep their state even when the outputs show nothing of them.
  for (auto& entry : *entries) {
    if (!of_relay(entry, relay_id) || !open_state(entry.state) || shown_by(entry, unspent))
      continue;
    entry.state = std::string(kReleased);
    released = true;
  }
  // One write covers all released entries; when nothing changed, the journal is not rewritten.
  if (released && write_journal(db, *entries)) (void)scope->commit();
}

}  // namespace messenger_app::relay_wizard
