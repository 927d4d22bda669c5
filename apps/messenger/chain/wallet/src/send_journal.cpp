/*
 * Keeps payment records as JSON blobs, one per transaction, under a caller-chosen prefix followed
 * by the transaction id. A record is first written when its payment is signed; a later settlement
 * reads it back, changes its result fields and stores it again. Settling therefore needs an
 * earlier record under the same prefix and the same spelling of the id. Store and JSON errors
 * reach the caller as text.
 */
#include "messenger_app/wallet/send_journal.h"

#include "messenger_store/kv.h"
#include "messenger_store/store_error.h"

namespace messenger_app::wallet {
namespace {

// The id is appended as given, with no change of letter case: prefix "p/" and id "AB" give "p/AB",
// which a lookup for "ab" misses.
std::string journal_key(std::string_view prefix, std::string_view txid) {
  return std::string(prefix) + std::string(txid);
}

base::Result<void, std::string> put_record(messenger_store::EncryptedDb& db,
                                           const SendRecord& record, std::string_view prefix) {
  std::string json = wire_json::to_json(record);
  auto written =
      messenger_store::put_blob(db, journal_key(prefix, record.txid), base::as_bytes(json));
  if (!written) return base::fail(messenger_store::debug(written.error()));
  return base::ok();
}

}  // namespace

base::Result<void, std::string> record_signed_send(messenger_store::EncryptedDb& db,
                                                   const SendRecord& record,
                                                   std::string_view prefix) {
  return put_record(db, record, prefix);
}

base::Result<void, std::string> settle_send(messenger_store::EncryptedDb& db, std::string_view txid,
                                            std::string_view state, std::string_view gateway_txid,
                                            std::string_view outcome, std::string_view prefix) {
  auto stored = messenger_store::read_blob(db, journal_key(prefix, txid));
  if (!stored) return base::fail(messenger_store::debug(stored.error()));
  // An absent blob is an error, because a record built from the settlement alone would lack the
  // raw transaction and the coins it spends.
  if (!*stored) return base::fail("no journalled payment " + std::string(txid));
  auto record = wire_json::from_json<SendRecord>(base::ByteView(**stored));
  if (!record) return base::fail(wire_json::display(record.error()));
  record->state = std::string(state);
  record->gateway_txid = std::string(gateway_txid);
  record->outcome = std::string(outcome);
  return put_record(db, *record, prefix);
}

base::Result<std::vector<SendRecord>, std::string> journalled_sends(
    messenger_store::EncryptedDb& db, std::string_view prefix) {
  auto blobs = messenger_store::blobs_with_prefix(db, prefix);
  if (!blobs) return base::fail(messenger_store::debug(blobs.error()));
  std::vector<SendRecord> records;
  for (const auto& [key, value] : *blobs) {
    // A value that does not parse as a record is left out of the list, while a store error above
    // fails the whole call.
    if (auto record = wire_json::from_json<SendRecord>(base::ByteView(value)))
      records.push_back(*record);
  }
  return records;
}

}  // namespace messenger_app::wallet
