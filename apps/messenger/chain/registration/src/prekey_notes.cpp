/*
 * Keeps the prekey rotation state as one JSON blob in the store and turns a recorded publication
 * failure into text for the user. Each change loads the state, alters it and saves it whole, so
 * two changes that interleave would lose one of them. prekey_maintenance_at_height is where the
 * state is first created; the notes about devices, failures and publication leave the store alone
 * until it exists.
 */
#include "messenger_app/registration/prekey_notes.h"

#include "json/codec.h"
#include "messenger_app/registration/account_devices.h"
#include "messenger_store/kv.h"
#include "messenger_store/store_error.h"

namespace messenger_app::registration {
namespace {

using messenger_vault::prekey::PrekeyState;
using messenger_vault::prekey::RepublishReason;

constexpr std::string_view kGhostOnionRouteMissingRu =
    "к ящику не собрать луковый маршрут: нет подписанного списка реле, в рое ящика меньше двух реле или у реле нет onion-ключа. Напрямую «Vazovo» не публикует: это открыло бы реле связку адреса и ящика. Как только приложение получит список реле, следующая разблокировка опубликует набор само";

// Why a republication is pending, in words: the interface reads them, never the reason's name.
std::string_view reason_words(RepublishReason reason) {
  switch (reason) {
    case RepublishReason::NeverPublished:
      return "набор ещё ни разу не публиковался";
    case RepublishReason::Replenished:
      return "пополнены одноразовые ключи";
    case RepublishReason::DeviceChanged:
      return "изменился состав устройств";
    case RepublishReason::Rotated:
      return "сменён подписанный ключ";
  }
  return "набор ещё ни разу не публиковался";
}

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not replaced again: "a" to "ba" turns "aa" into "baba". from must not be empty, because an empty
// text matches at every position and the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

// Absent and undecodable state both give nullopt, and a failed read cannot be reported through
// this type. That suits the notes and the error texts, but not code that would write a fresh state
// in its place.
std::optional<PrekeyState> prekey_rotation_state(messenger_store::EncryptedDb& db) {
  std::optional<base::Bytes> blob = messenger_store::get_blob(db, kPrekeyRotationStateKey);
  if (!blob) return std::nullopt;
  auto state = wire_json::from_json<PrekeyState>(base::ByteView(*blob));
  base::wipe(blob->data(), blob->size());
  if (!state) return std::nullopt;
  return std::move(state).value();
}

base::Result<void, std::string> save_prekey_rotation_state(messenger_store::EncryptedDb& db,
                                                           const PrekeyState& state) {
  std::string json = wire_json::to_json(state);
  auto saved = messenger_store::put_blob(db, kPrekeyRotationStateKey, base::as_bytes(json));
  // Wiped before the result is looked at, so a failed write leaves no JSON in this buffer either.
  base::wipe(json.data(), json.size());
  if (!saved) return base::fail(messenger_store::debug(saved.error()));
  return base::ok();
}

// True means that the fingerprint changed the state and the change was saved; false covers both no
// state yet and nothing changed.
base::Result<bool, std::string> note_prekey_device_change(messenger_store::EncryptedDb& db) {
  std::optional<PrekeyState> state = prekey_rotation_state(db);
  if (!state) return false;
  const auto fingerprint = TRY(device_set_fingerprint(db));
  if (!state->note_device_change(fingerprint)) return false;
  TRY(save_prekey_rotation_state(db, *state));
  return true;
}

// Best effort: the publish error comes back unchanged whether or not the note could be saved.
std::string note_prekey_publish_failed(messenger_store::EncryptedDb& db, std::string_view error) {
  if (std::optional<PrekeyState> state = prekey_rotation_state(db)) {
    state->note_publish_failed(error);
    (void)save_prekey_rotation_state(db, *state);
  }
  return std::string(error);
}

base::Result<void, std::string> note_prekey_bundle_published(messenger_store::EncryptedDb& db) {
  std::optional<PrekeyState> state = prekey_rotation_state(db);
  if (!state) return base::ok();
  // With no chain height known, the signed prekey's own height stands in.
  state->note_published(last_known_chain_height(db).value_or(state->signed_prekey_height));
  return save_prekey_rotation_state(db, *state);
}

base::Result<PrekeyMaintenance, std::string> prekey_maintenance_at_height(
    messenger_store::EncryptedDb& db, uint64_t height, base::ByteView signed_prekey,
    uint32_t one_time_remaining, PrekeyMaker& maker) {
  // Height 0 proves nothing: storing it would make later bundles declare a limit of 20160.
  if (height > 0) note_chain_height(db, height);
  // Read directly and not through prekey_rotation_state: a failed read must stop here, or a fresh
  // state would overwrite the stored one. Bytes that do not decode are replaced by a new state.
  auto stored = messenger_store::read_blob(db, kPrekeyRotationStateKey);
  if (!stored) return base::fail(messenger_store::debug(stored.error()));
  std::optional<PrekeyState> state;
  if (*stored) {
    auto decoded = wire_json::from_json<PrekeyState>(base::ByteView(**stored));
    base::wipe((*stored)->data(), (*stored)->size());
    if (decoded) state = std::move(decoded).value();
  }
  if (state) {
    // signed_prekey matters only for a new state; an existing one just takes the current one-time
    // count.
    state->one_time_remaining = one_time_remaining;
  } else {
    const auto fingerprint = TRY(device_set_fingerprint(db));
    state = PrekeyState::new_for_device_set(signed_prekey, height, one_time_remaining, fingerprint);
  }
  PrekeyMaintenance run;
  messenger_vault::prekey::SignedPrekeySlot<messenger_crypto::SignedPrekey> slot;
  run.report = state->maintain(height, maker, slot, maker, run.one_time);
  run.rotated = std::move(slot.record);
  // Saved before the new keys are handed over: if the save fails, the caller gets the error and
  // none of them.
  TRY(save_prekey_rotation_state(db, *state));
  return run;
}

std::optional<std::string> prekey_publish_error(messenger_store::EncryptedDb& db) {
  std::optional<PrekeyState> state = prekey_rotation_state(db);
  if (!state) return std::nullopt;
  return state->last_publish_error;
}

std::optional<std::string> prekey_publish_error_ru(messenger_store::EncryptedDb& db) {
  std::optional<PrekeyState> state = prekey_rotation_state(db);
  if (!state || !state->last_publish_error) return std::nullopt;
  // Each piece is a whole text of its own, so that the interface can show every one in its
  // language: the head with or without the reason, the reason's words, the failure's words.
  std::string head = "prekey-бандл НЕ опубликован";
  if (state->published_revision != state->revision) {
    const RepublishReason pending = state->pending.value_or(RepublishReason::NeverPublished);
    head = "prekey-бандл НЕ опубликован (повод: " + std::string(reason_words(pending)) + ")";
  }
  return head + "; собеседник не сможет начать с вами переписку, пока это не удастся. Причина: " +
         replace_all(*state->last_publish_error, kGhostOnionRouteMissing,
                     kGhostOnionRouteMissingRu);
}

}  // namespace messenger_app::registration
