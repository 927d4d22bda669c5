/*
 * Stores one registration per layer in registration_state and rebuilds it from there. Saving
 * spreads the status over a text and three nullable columns, and loading puts them together again
 * in status_at, which answers RegistrationCorrupt when the text is unknown or a column it needs
 * does not fit. The order of kStatusTexts ties both directions together: saving indexes it by the
 * status alternative, loading switches on the position found.
 */
#include "messenger_store/registration.h"

#include <sqlcipher/sqlite3.h>

#include <array>
#include <string_view>

#include "base/bytes.h"
#include "columns.h"

namespace messenger_store {

namespace {

using messenger_registration::ChainProof;
using messenger_registration::FailureReason;
using messenger_registration::Layer;
using messenger_registration::Registration;
using messenger_registration::RegistrationStatus;

// In the order of the status alternatives.
constexpr std::array<std::string_view, 6> kStatusTexts = {
    "local_only", "pending_payment", "pending_chain_confirm", "registered", "failed", "tombstoned",
};

// This text selects the row on load and names it on save, so changing it would cut off the rows
// already stored. Any layer other than Open maps to "private".
std::string_view layer_text(Layer layer) { return layer == Layer::Open ? "open" : "private"; }

// An absent text is stored as NULL, which stays distinct from an empty one.
sqlite::Result<void> bind_optional_text(sqlite::Statement& statement, int index,
                                        const std::optional<std::string>& text) {
  return text ? statement.bind_text(index, *text) : statement.bind_null(index);
}

// Heights are kept as signed 64-bit integers; the cast round-trips every unsigned value.
sqlite::Result<void> bind_height(sqlite::Statement& statement, int index,
                                 std::optional<uint64_t> height) {
  return height ? statement.bind_int64(index, int64_t(*height)) : statement.bind_null(index);
}

// Undoes bind_height: NULL is no height, and a negative number turns back into the large unsigned
// one it came from, so -1 reads as 18446744073709551615.
sqlite::Result<std::optional<uint64_t>> height_at(const sqlite::Statement& statement, int column) {
  auto value = TRY(column::optional_integer(statement, column));
  if (!value) return std::optional<uint64_t>();
  return std::optional<uint64_t>(uint64_t(*value));
}

// Never fails: a reason that is missing, not text or not parseable becomes "unknown", so a failed
// registration still loads as failed instead of as corrupt.
FailureReason failure_at(const sqlite::Statement& statement, int column) {
  if (statement.column_type(column) == sqlite::ColumnType::Text) {
    auto reason = messenger_registration::failure_reason_from_json(statement.column_text(column));
    if (reason) return std::move(reason).value();
  }
  return FailureReason::other("unknown");
}

// The status from its text and the three status columns (payment_txid, chain_proof_blob,
// failure_reason from `first` on).
Result<RegistrationStatus> status_at(const sqlite::Statement& statement, const std::string& text,
                                     int first) {
  using S = RegistrationStatus;
  // A text that is not in the table leaves index at 6, which no case takes, and so ends in the
  // error after the switch.
  size_t index = 0;
  while (index < kStatusTexts.size() && kStatusTexts[index] != text) ++index;
  // The case numbers are positions in kStatusTexts; a status added or moved there must be changed
  // here too. A break inside a case means its column is unusable and leads to the same error.
  switch (index) {
    case 0:
      return S{S::LocalOnly{}};
    case 1:
      return S{S::PendingPayment{}};
    case 2: {
      // This status is nothing without its transaction id, so a NULL here is corruption, not an
      // empty id.
      if (statement.column_type(first) != sqlite::ColumnType::Text) break;
      return S{S::PendingChainConfirm{statement.column_text(first)}};
    }
    case 3: {
      // save_registration writes the proof as a blob, but a row that holds the same JSON as text
      // is read as well.
      sqlite::ColumnType type = statement.column_type(first + 1);
      if (type != sqlite::ColumnType::Blob && type != sqlite::ColumnType::Text) break;
      base::Bytes json = statement.column_blob(first + 1);
      auto proof = messenger_registration::chain_proof_from_json(base::as_text(json));
      if (!proof) break;
      return S{S::Registered{std::move(proof).value()}};
    }
    case 4:
      return S{S::Failed{failure_at(statement, first + 2)}};
    case 5:
      return S{S::Tombstoned{}};
  }
  return base::fail(StoreError::Kind::RegistrationCorrupt);
}

}  // namespace

// No row for the layer is success with an empty optional; a row that cannot be understood is an
// error.
Result<std::optional<Registration>> load_registration(EncryptedDb& db, Layer layer) {
  auto statement = TRY(db.connection().prepare(
      "SELECT status, fee_atoms, payment_txid, chain_proof_blob, failure_reason, "
      "wallet_birth_height, messenger_registration_height, first_seen_height "
      "FROM registration_state WHERE layer=?1"));
  TRY(statement.bind_text(1, layer_text(layer)));
  if (!TRY(statement.step())) return std::optional<Registration>();
  std::string status = TRY(column::text(statement, 0));
  int64_t fee_atoms = TRY(column::integer(statement, 1));
  Registration registration;
  registration.layer = layer;
  // The 2 is the column of payment_txid; the proof and the failure reason are expected right after
  // it, at 3 and 4, so these three must stay together in the SELECT.
  registration.status = TRY(status_at(statement, status, 2));
  // Fees are stored in atoms and held in whole coins. The division drops a fraction, so atoms
  // worth two and a half coins give 2, and a negative amount counts as 0 instead of wrapping to a
  // huge unsigned fee.
  registration.fee =
      fee_atoms < 0 ? 0 : uint64_t(fee_atoms) / messenger_registration::kAtomsPerCoin;
  registration.wallet_birth_height = TRY(height_at(statement, 5));
  registration.messenger_registration_height = TRY(height_at(statement, 6));
  registration.first_seen_height = TRY(height_at(statement, 7));
  return std::optional<Registration>(std::move(registration));
}

// Writes the whole row, replacing what the layer had: columns that the new status does not use
// become NULL, so no transaction id or reason of an earlier status stays behind.
Result<void> save_registration(EncryptedDb& db, const Registration& registration) {
  // Tested before the fee is multiplied into atoms and cast to a signed integer below, and before
  // any statement is prepared, so a refused fee leaves the stored row as it was.
  if (registration.fee > kMaxStoredFee) {
    return base::fail(StoreError(sqlite::Error{SQLITE_TOOBIG, "registration fee of " +
                                                                  std::to_string(registration.fee) +
                                                                  " coins is too large to store"}));
  }
  using S = RegistrationStatus;
  const auto& status = registration.status.value;
  std::optional<std::string> txid;
  std::optional<std::string> proof;
  std::optional<std::string> failure;
  // At most one branch runs. Local-only, pending-payment and tombstoned statuses carry no data and
  // leave all three texts unset.
  if (const auto* pending = std::get_if<S::PendingChainConfirm>(&status)) {
    txid = pending->txid;
  } else if (const auto* registered = std::get_if<S::Registered>(&status)) {
    // The id is also kept in its own column, but status_at rebuilds a registered status from the
    // proof alone.
    txid = registered->proof.txid;
    proof = messenger_registration::to_json(registered->proof);
  } else if (const auto* failed = std::get_if<S::Failed>(&status)) {
    failure = messenger_registration::to_json(failed->reason);
  }
  bool tombstoned = std::holds_alternative<S::Tombstoned>(status);

  auto statement = TRY(db.connection().prepare(
      "INSERT OR REPLACE INTO registration_state(layer, status, fee_atoms, payment_txid, "
      "chain_proof_blob, failure_reason, wallet_birth_height, messenger_registration_height, "
      "first_seen_height, tombstone_height, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"));
  TRY(statement.bind_text(1, layer_text(registration.layer)));
  // index() is the position of the held alternative, so kStatusTexts must list its texts in the
  // order of the variant.
  TRY(statement.bind_text(2, kStatusTexts[status.index()]));
  TRY(statement.bind_int64(3, int64_t(registration.fee * messenger_registration::kAtomsPerCoin)));
  TRY(bind_optional_text(statement, 4, txid));
  if (proof) {
    TRY(statement.bind_blob(5, base::as_bytes(*proof)));
  } else {
    TRY(statement.bind_null(5));
  }
  TRY(bind_optional_text(statement, 6, failure));
  TRY(bind_height(statement, 7, registration.wallet_birth_height));
  TRY(bind_height(statement, 8, registration.messenger_registration_height));
  TRY(bind_height(statement, 9, registration.first_seen_height));
  // Zero marks a tombstone here and NULL any other status. load_registration does not select this
  // column; it knows a tombstone by the status text.
  if (tombstoned) {
    TRY(statement.bind_int64(10, 0));
  } else {
    TRY(statement.bind_null(10));
  }
  TRY(statement.bind_int64(11, now_millis()));
  TRY(statement.run());
  return base::ok();
}

// The defaults apply only when the layer has no row. A failed read or a corrupt row is returned as
// an error, so it cannot pass for a fresh registration.
Result<Registration> load_registration_or_default(EncryptedDb& db, Layer layer,
                                                  uint64_t open_default_fee,
                                                  uint64_t private_default_fee) {
  auto stored = TRY(load_registration(db, layer));
  if (stored) return std::move(*stored);
  // Nothing is written: the fresh value lives only in the result until the caller passes it to
  // save_registration.
  Registration fresh;
  fresh.layer = layer;
  fresh.fee = layer == Layer::Open ? open_default_fee : private_default_fee;
  return fresh;
}

}  // namespace messenger_store
