/*
 * Stores the outcome of the last handshake as one line of text and reads it back. Both outcomes
 * share one key, so a refusal replaces an earlier acceptance and the reverse. An accepted network
 * may also advance the chain tip noted in the same database.
 */
#include "messenger_app/first_contact/handshake_outcome.h"

#include "base/utf8.h"
#include "messenger_app/chain_heights/chain_heights.h"
#include "messenger_store/kv.h"

namespace messenger_app::first_contact {

namespace {

// The write's result is dropped on purpose of the cast, so a failed store does not change the
// outcome of the handshake.
void store_line(messenger_store::EncryptedDb& db, const std::string& line) {
  (void)messenger_store::put_blob(db, kHandshakeOutcomeKey, base::as_bytes(line));
}

}  // namespace

void note_handshake_outcome(messenger_store::EncryptedDb& db, const AcceptedNetwork& accepted) {
  const auto& agreed = accepted.agreed;
  std::string sources;
  for (const auto& source : agreed.sources) {
    if (!sources.empty()) sources += ',';
    sources += source;
  }
  // Gives a line such as "accepted epoch=7 height=1200 swarm=3 sources=a,b", where swarm is the
  // number of members.
  store_line(db, "accepted epoch=" + std::to_string(agreed.roster_epoch) +
                     " height=" + std::to_string(accepted.height) +
                     " swarm=" + std::to_string(agreed.swarm.size()) + " sources=" + sources);
  // One source is no agreement: its tip may be a single gateway's word.
  if (agreed.sources.size() >= 2) registration::note_observed_chain_tip(db, accepted.height);
}

void note_handshake_outcome(messenger_store::EncryptedDb& db, const RosterHandshakeError& error) {
  store_line(db, "refused " + display(error));
}

std::optional<std::string> stored_handshake_outcome(messenger_store::EncryptedDb& db) {
  const auto value = messenger_store::get_blob(db, kHandshakeOutcomeKey);
  if (!value) return std::nullopt;
  std::string text(value->begin(), value->end());
  // Stored bytes that are not valid UTF-8 are treated like a missing record, so callers get
  // readable text or nothing.
  if (!base::valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace messenger_app::first_contact
