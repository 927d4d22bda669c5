/*
 * Models a confirmation still awaited for a transaction and keeps it in the encrypted store so
 * that it can be resumed later. An entry pairs a txid with a door: the way of asking gateways and
 * the base addresses to ask. For storage it flattens into a record with text tags for door and
 * layer. All records live in one blob under one key, so a change reads the list, edits it and
 * writes the whole list back.
 */
#include "messenger_app/worker/pending_confirm.h"

#include <algorithm>

#include "base/overloaded.h"
#include "messenger_gateway_client/devnet_profile.h"
#include "messenger_store/kv.h"
#include "messenger_store/registration.h"

namespace messenger_app::runtime {

// A devnet profile that sets its own recheck interval takes precedence; a profile without one
// falls through to the built-in delay.
std::chrono::seconds confirm_retry_delay() {
  const auto* devnet = messenger_gateway_client::devnet_settings();
  if (devnet && devnet->confirm_recheck) return *devnet->confirm_recheck;
  return kConfirmRetryDelay;
}

// These strings are also the stored tags that from_record matches, so renaming one here alone
// would make existing records unreadable.
std::string_view ConfirmDoor::name() const {
  return std::visit(base::Overloaded{
                        [](const Failover&) { return std::string_view("failover"); },
                        [](const Transparent&) { return std::string_view("transparent"); },
                        [](const Shielded&) { return std::string_view("shielded"); },
                    },
                    kind);
}

std::vector<std::string> ConfirmDoor::bases() const {
  return std::visit(base::Overloaded{
                        [](const Failover& door) { return door.gateways; },
                        [](const auto& door) { return std::vector<std::string>{door.gateway}; },
                    },
                    kind);
}

std::string ConfirmDoor::first_base() const {
  std::vector<std::string> all = bases();
  return all.empty() ? std::string() : all.front();
}

// Failover takes the whole list, the other doors its first base: "transparent" with bases A and B
// comes back with A alone. The empty check must come first because front() needs an element; an
// unknown name gives nothing.
std::optional<ConfirmDoor> ConfirmDoor::from_record(std::string_view name,
                                                    const std::vector<std::string>& bases) {
  if (bases.empty()) return std::nullopt;
  if (name == "failover") return ConfirmDoor{Failover{bases}};
  if (name == "transparent") return ConfirmDoor{Transparent{bases.front()}};
  if (name == "shielded") return ConfirmDoor{Shielded{bases.front()}};
  return std::nullopt;
}

// The entry is due at once, so its first check does not wait for the retry delay.
PendingConfirm PendingConfirm::first(ConfirmDoor door,
                                     messenger_relay_client::TransportConfig transport,
                                     bool private_layer, std::string txid) {
  return PendingConfirm{.door = std::move(door),
                        .txid = std::move(txid),
                        .transport = std::move(transport),
                        .private_layer = private_layer,
                        .tombstone = std::nullopt,
                        .due = std::chrono::steady_clock::now(),
                        .attempts = 0};
}

// Consumes the entry it is called on, so callers must assign the result back.
PendingConfirm PendingConfirm::then_tombstone(std::string network, std::string tomb_hex) && {
  tombstone = PendingTombstone{std::move(network), std::move(tomb_hex)};
  return std::move(*this);
}

// The transport and the due time are left out: resumption takes the transport from its own job and
// makes the entry due again immediately.
PendingConfirmRecord PendingConfirmRecord::of(const PendingConfirm& entry) {
  PendingConfirmRecord record{.door = std::string(entry.door.name()),
                              .bases = entry.door.bases(),
                              .layer = entry.private_layer ? "private" : "open",
                              .txid = entry.txid,
                              .attempts = entry.attempts,
                              .tombstone = std::nullopt};
  if (entry.tombstone)
    record.tombstone = TombstoneRecord{entry.tombstone->network, entry.tombstone->tomb_hex};
  return record;
}

// A blob that cannot be obtained or parsed gives an empty list, which callers cannot tell from
// having nothing pending.
std::vector<PendingConfirmRecord> pending_confirm_records(messenger_store::EncryptedDb& db) {
  auto stored = messenger_store::get_blob(db, kPendingConfirmsKey);
  if (!stored) return {};
  auto records = wire_json::from_json<std::vector<PendingConfirmRecord>>(base::ByteView(*stored));
  if (!records) return {};
  return std::move(records).value();
}

void write_pending_confirm_records(messenger_store::EncryptedDb& db,
                                   const std::vector<PendingConfirmRecord>& records) {
  (void)messenger_store::put_blob(db, kPendingConfirmsKey,
                                  base::as_bytes(wire_json::to_json(records)));
}

void pending_confirm_put(messenger_store::EncryptedDb& db, const PendingConfirm& entry) {
  std::vector<PendingConfirmRecord> records = pending_confirm_records(db);
  // Keeps one record per txid: putting an entry with 3 attempts over one with 2 leaves a single
  // record, at the end, with 3.
  std::erase_if(records, [&](const PendingConfirmRecord& r) { return r.txid == entry.txid; });
  records.push_back(PendingConfirmRecord::of(entry));
  write_pending_confirm_records(db, records);
}

void pending_confirm_drop(messenger_store::EncryptedDb& db, std::string_view txid) {
  std::vector<PendingConfirmRecord> records = pending_confirm_records(db);
  // An unknown txid removes nothing and so costs no write.
  if (std::erase_if(records, [&](const PendingConfirmRecord& r) { return r.txid == txid; }) > 0)
    write_pending_confirm_records(db, records);
}

// Zero covers a failed load, no stored registration and a status other than Registered.
uint64_t new_registration_height(messenger_store::EncryptedDb& db) {
  using messenger_registration::RegistrationStatus;
  auto stored = messenger_store::load_registration(db, messenger_registration::Layer::Open);
  if (!stored || !*stored) return 0;
  const auto* registered = std::get_if<RegistrationStatus::Registered>(&(*stored)->status.value);
  return registered ? registered->proof.confirm_height : 0;
}

}  // namespace messenger_app::runtime
