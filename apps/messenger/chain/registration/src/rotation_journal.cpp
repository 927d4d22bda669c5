/*
 * Journals signed rotation transactions as JSON in the store, with one slot for each value of the
 * tombstone flag. note_rotation_broadcast writes the entry with the coins it spends, and
 * settle_rotation_broadcast later adds the answer to that same entry. A slot holds one entry, so
 * noting a new transaction replaces the previous one together with its state.
 */
#include "messenger_app/registration/rotation_journal.h"

#include <utility>

#include "base/clock.h"
#include "base/utf8.h"
#include "json/reader.h"
#include "json/writer.h"
#include "messenger_app/registration/rotation_state.h"
#include "messenger_store/create_once.h"
#include "messenger_store/kv.h"
#include "messenger_store/store_error.h"

namespace messenger_app::registration {

namespace {

std::string_view journal_key(bool tombstone) {
  return tombstone ? kRotationTombTxKey : kRotationRegTxKey;
}

// {"txid":…,"inputs":[[txid,index],…]}, then the members older builds did not write (and
// skip when they read): "state" once answered, "gateway", "network", "signed_at".
std::string journal_json(const RotationBroadcast& entry) {
  wire_json::Writer w;
  w.begin_object();
  w.key("txid");
  w.string(entry.txid);
  w.comma();
  w.key("inputs");
  w.begin_array();
  for (size_t i = 0; i < entry.inputs.size(); ++i) {
    if (i) w.comma();
    w.begin_array();
    w.string(entry.inputs[i].txid);
    w.comma();
    w.unsigned_integer(entry.inputs[i].vout);
    w.end_array();
  }
  w.end_array();
  for (auto [key, value] : {std::pair<std::string_view, const std::string*>{"state", &entry.state},
                            {"gateway", &entry.gateway},
                            {"network", &entry.network}}) {
    if (value->empty()) continue;
    w.comma();
    w.key(key);
    w.string(*value);
  }
  if (entry.signed_at != 0) {
    w.comma();
    w.key("signed_at");
    w.unsigned_integer(entry.signed_at);
  }
  w.end_object();
  return w.take();
}

// Members may come in any order and unknown ones are skipped, so an entry with extra members still
// reads. Only txid is required; a missing member leaves its field as constructed.
base::Result<RotationBroadcast, wire_json::JsonError> read_journal(std::string_view text) {
  wire_json::Reader r(text);
  RotationBroadcast entry;
  bool has_txid = false;
  TRY(r.begin_object());
  std::string_view key;
  while (TRY(r.next_member(key))) {
    if (key == "txid") {
      TRY(r.read_string(entry.txid));
      has_txid = true;
    } else if (key == "inputs") {
      TRY(r.begin_array());
      while (TRY(r.next_element())) {
        // An input is exactly a txid and an index: a missing or a third element fails the whole
        // entry, so no partial input list gets out.
        PriorInput input;
        TRY(r.begin_array());
        if (!TRY(r.next_element())) return base::fail(r.unexpected("an input's txid"));
        TRY(r.read_string(input.txid));
        if (!TRY(r.next_element())) return base::fail(r.unexpected("an input's index"));
        // The UINT32_MAX limit given to the reader is what keeps this cast from cutting the value.
        input.vout = uint32_t(TRY(r.read_unsigned(UINT32_MAX, "u32")));
        if (TRY(r.next_element())) return base::fail(r.unexpected("the end of an input"));
        entry.inputs.push_back(std::move(input));
      }
    } else if (key == "state") {
      TRY(r.read_string(entry.state));
    } else if (key == "gateway") {
      TRY(r.read_string(entry.gateway));
    } else if (key == "network") {
      TRY(r.read_string(entry.network));
    } else if (key == "signed_at") {
      entry.signed_at = TRY(r.read_unsigned(UINT64_MAX, "u64"));
    } else {
      TRY(r.skip_value());
    }
  }
  TRY(r.finish());
  if (!has_txid) return base::fail(r.unexpected("a txid"));
  return entry;
}

base::Result<void, std::string> write_journal(messenger_store::EncryptedDb& db, bool tombstone,
                                              const RotationBroadcast& entry) {
  auto written =
      messenger_store::put_blob(db, journal_key(tombstone), base::as_bytes(journal_json(entry)));
  if (!written) return base::fail(messenger_store::debug(written.error()));
  return base::ok();
}

}  // namespace

// Only a failed read is an error. An absent or empty blob, JSON that does not parse and an empty
// txid all count as no entry.
base::Result<std::optional<RotationBroadcast>, std::string> read_rotation_broadcast(
    messenger_store::EncryptedDb& db, bool tombstone) {
  auto stored = messenger_store::read_blob(db, journal_key(tombstone));
  if (!stored) return base::fail(messenger_store::debug(stored.error()));
  if (!*stored || (*stored)->empty()) return std::optional<RotationBroadcast>();
  auto entry = read_journal(base::as_text(**stored));
  if (!entry || entry->txid.empty()) return std::optional<RotationBroadcast>();
  return std::optional<RotationBroadcast>(std::move(entry).value());
}

// Folds a failed read into no entry; code that must tell the two apart needs
// read_rotation_broadcast.
std::optional<RotationBroadcast> rotation_broadcast(messenger_store::EncryptedDb& db,
                                                    bool tombstone) {
  auto entry = read_rotation_broadcast(db, tombstone);
  if (!entry) return std::nullopt;
  return std::move(entry).value();
}

base::Result<void, std::string> note_rotation_broadcast(messenger_store::EncryptedDb& db,
                                                        bool tombstone,
                                                        const messenger_onchain_pay::SignedTx& tx,
                                                        std::string_view gateway,
                                                        std::string_view network) {
  // state is left empty, which marks the entry as not yet answered.
  RotationBroadcast entry{.txid = tx.txid,
                          .gateway = std::string(gateway),
                          .network = std::string(network),
                          .signed_at = base::unix_seconds()};
  for (const auto& coin : tx.spent) entry.inputs.push_back({coin.txid, coin.vout});
  return write_journal(db, tombstone, entry);
}

base::Result<void, std::string> settle_rotation_broadcast(messenger_store::EncryptedDb& db,
                                                          bool tombstone, std::string_view txid,
                                                          std::string_view state) {
  // The read and the write belong to one transaction, so that an entry noted in between is not
  // overwritten with the older one.
  auto scope = messenger_store::JoinedTransaction::begin(db);
  if (!scope) return base::fail(messenger_store::debug(scope.error()));
  auto entry = TRY(read_rotation_broadcast(db, tombstone));
  // An answer for a transaction that the slot no longer holds is ignored and counts as success:
  // with B noted after A, a late answer for A leaves B untouched. Nothing has been written at this
  // point, so there is nothing to commit.
  if (!entry || entry->txid != txid) return base::ok();
  entry->state = std::string(state);
  TRY(write_journal(db, tombstone, *entry));
  if (auto committed = scope->commit(); !committed)
    return base::fail(messenger_store::debug(committed.error()));
  return base::ok();
}

}  // namespace messenger_app::registration
