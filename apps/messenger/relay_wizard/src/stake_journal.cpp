/*
 * Keeps the submission journal as a single blob, so appending or settling reads the whole array,
 * changes it in memory and writes it all back. Recording has to come before settling, because
 * settling looks an entry up by its txids and does nothing when none matches.
 */
#include "messenger_app/relay_wizard/stake_journal.h"

#include "messenger_store/kv.h"
#include "messenger_store/store_error.h"

namespace messenger_app::relay_wizard {

namespace {

base::Result<void, std::string> write_journal(messenger_store::EncryptedDb& db,
                                              const std::vector<StakeSubmission>& entries) {
  auto written =
      messenger_store::put_blob(db, kStakeJournalKey, base::as_bytes(wire_json::to_json(entries)));
  if (!written) return base::fail(messenger_store::debug(written.error()));
  return base::ok();
}

}  // namespace

std::vector<StakeSubmission> stake_journal(messenger_store::EncryptedDb& db) {
  auto stored = messenger_store::get_blob(db, kStakeJournalKey);
  if (!stored) return {};
  auto entries = wire_json::from_json<std::vector<StakeSubmission>>(base::as_text(*stored));
  if (!entries) return {};
  return std::move(entries).value();
}

base::Result<void, std::string> record_submission(messenger_store::EncryptedDb& db,
                                                  StakeSubmission submission) {
  std::vector<StakeSubmission> entries = stake_journal(db);
  // A state or detail filled in by the caller is discarded here.
  submission.state = std::string(kSubmitting);
  submission.detail.clear();
  entries.push_back(std::move(submission));
  // With 33 entries, end minus 32 is the second one, so only the oldest is erased.
  if (entries.size() > kStakeJournalEntries)
    entries.erase(entries.begin(), entries.end() - kStakeJournalEntries);
  return write_journal(db, entries);
}

void settle_submission(messenger_store::EncryptedDb& db, const std::vector<std::string>& txids,
                       std::string_view state, std::string_view detail) {
  std::vector<StakeSubmission> entries = stake_journal(db);
  // Searched from the newest, because a package sent again has the same txids as its earlier entry
  // and only the latest attempt is to be settled.
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    if (entry->txids != txids) continue;
    entry->state = std::string(state);
    entry->detail = std::string(detail);
    (void)write_journal(db, entries);
    return;
  }
}

}  // namespace messenger_app::relay_wizard
