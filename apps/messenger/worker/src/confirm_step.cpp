/*
 * Checks a pending on-chain confirmation and decides what becomes of it: confirmed, dropped, or
 * armed for another attempt. confirm_step keeps the stored entry and the context's in-memory list
 * in step, and the worker loop brings a re-armed entry back when it is due. An entry with a
 * tombstone belongs to a key rotation, whose old key is deactivated once the new registration is
 * confirmed. deactivation_step performs that last part alone, signing the tombstone anew from the
 * stored rotation marker.
 */
#include "messenger_app/worker/confirm_step.h"

#include <algorithm>
#include <utility>

#include "base/utf8.h"
#include "messenger_app/registration/rotation_state.h"
#include "messenger_store/kv.h"

namespace messenger_app::runtime {

namespace {

using confirm_checks::Confirmed;
using confirm_checks::Unconfirmed;

const std::string kAttemptLimit = std::to_string(kConfirmAttemptLimit);

// The starting point of each event here: unconfirmed, with height 0 and no wait. Callers fill in
// what they learn.
events::RegistrationConfirm confirm_event(std::string text, bool private_layer) {
  return events::RegistrationConfirm{.text = std::move(text),
                                     .wait = std::nullopt,
                                     .height = 0,
                                     .private_layer = private_layer,
                                     .confirmed = false};
}

std::string rotated_text(uint64_t height) {
  return "ключ ротирован — новая регистрация на высоте " + std::to_string(height) +
         ", старый деактивирован";
}

std::string tombstone_failed_text(uint64_t height) {
  return "новая регистрация подтверждена на высоте " + std::to_string(height) +
         ", но старый ключ НЕ деактивирован (broadcast tombstone не удался) — повторите "
         "деактивацию";
}

// Sends the tombstone; once it is out the rotation is over, so its marker and notes go.
bool broadcast_tombstone(JobContext& ctx, RegistrationService& service, std::string_view gateway,
                         const TransportConfig& transport, std::string_view network,
                         std::string tomb_hex) {
  // The default stop token can never be triggered, so a cancellation does not reach this
  // broadcast.
  auto sent = service.send_rotation_record(ctx.db, gateway, transport, network,
                                           registration::RotationTombstone{std::move(tomb_hex)},
                                           std::stop_token{});
  // On failure the marker and notes stay, because deactivation_step needs the marker to sign the
  // tombstone again.
  if (!sent) return false;
  (void)messenger_store::put_blob(ctx.db, registration::kPendingRotationKey, {});
  registration::clear_rotation_notes(ctx.db);
  return true;
}

// The text of a confirmation that is still open.
std::string waiting_text(const PendingConfirm& entry, const std::string& detail) {
  // A rotation's text also says that the old key is still active, since its tombstone has not been
  // sent yet.
  if (entry.tombstone) {
    return "ротация: новая reg отправлена, ждём подтверждения; старый ключ не деактивирован (" +
           detail + ")";
  }
  if (std::holds_alternative<ConfirmDoor::Failover>(entry.door.kind)) return detail;
  return "broadcast tx " + short_txid(entry.txid) + "… — awaiting confirmation (" + detail + ")";
}

std::string gave_up_text(const PendingConfirm& entry, uint32_t attempts,
                         const std::string& detail) {
  const std::string body = "подтверждение не дождалось блока: " + std::to_string(attempts) +
                           " попыток раз в " + std::to_string(confirm_retry_delay().count()) +
                           " с — ";
  if (entry.tombstone) {
    return "ротация: " + body + "новая регистрация " + short_txid(entry.txid) +
           "… всё ещё не в блоке (" + detail +
           "); надгробие не разослано, старый ключ активен, ротация не завершена";
  }
  return body + "транзакция " + short_txid(entry.txid) + "… всё ещё не в блоке (" + detail +
         "); регистрация не продвинута, повторите подтверждение позже";
}

events::RegistrationConfirm confirmed(JobContext& ctx, RegistrationService& service,
                                      const PendingConfirm& entry, uint64_t height) {
  auto event = confirm_event({}, entry.private_layer);
  event.height = height;
  event.confirmed = true;
  if (std::holds_alternative<ConfirmDoor::Failover>(entry.door.kind)) {
    event.text = "registered on-chain at height " + std::to_string(height) + " (proof verified)";
  } else {
    event.text = "registered on-chain at height " + std::to_string(height) + " (tx " +
                 short_txid(entry.txid) + "…, proof verified)";
  }
  // For a rotation, confirmed means that both halves are done. If the tombstone does not go out,
  // the flag turns false although the height of the new registration stays in the event.
  if (entry.tombstone) {
    event.confirmed = broadcast_tombstone(ctx, service, entry.door.first_base(), entry.transport,
                                          entry.tombstone->network, entry.tombstone->tomb_hex);
    event.text = event.confirmed ? rotated_text(height) : tombstone_failed_text(height);
  }
  return event;
}

}  // namespace

std::string short_txid(std::string_view txid) { return base::first_chars(txid, 12); }

UiEvent confirm_step(JobContext& ctx, RegistrationService& service, PendingConfirm entry) {
  // Stored before the service is asked, so the entry is already in the database if the worker ends
  // during the check.
  pending_confirm_put(ctx.db, entry);
  ConfirmCheck check = service.confirm_registration(
      ctx.db, entry.door, entry.transport, entry.private_layer, entry.txid, std::stop_token{});
  // `attempts` counts the checks already made, so this one is the next number: a fresh entry with
  // 0 makes attempt 1.
  const uint32_t attempt = entry.attempts + 1;

  if (const auto* done = std::get_if<Confirmed>(&check)) {
    auto event = confirmed(ctx, service, entry, done->height);
    // The entry goes even when the tombstone failed, because the registration it waited for is
    // settled; a later deactivation works from the rotation marker, not from this entry.
    pending_confirm_drop(ctx.db, entry.txid);
    return UiEvent{std::move(event)};
  }

  const auto& miss = std::get<Unconfirmed>(check);
  auto event = confirm_event(waiting_text(entry, miss.text), entry.private_layer);
  // A final answer ends the waiting at once, whatever number of attempts is left.
  if (!miss.retryable) {
    pending_confirm_drop(ctx.db, entry.txid);
    return UiEvent{std::move(event)};
  }
  // The attempt just made counts towards the limit. Were the limit 5, an entry with 4 earlier
  // checks would make its fifth and be given up here.
  if (attempt >= kConfirmAttemptLimit) {
    event.text = gave_up_text(entry, attempt, miss.text);
    event.wait = ConfirmWait{ConfirmWait::GaveUp{entry.txid, attempt, kConfirmAttemptLimit}};
    pending_confirm_drop(ctx.db, entry.txid);
    return UiEvent{std::move(event)};
  }
  const std::chrono::seconds delay = confirm_retry_delay();
  event.text += " — спрошу снова через " + std::to_string(delay.count()) + " с (попытка " +
                std::to_string(attempt) + " из " + kAttemptLimit + ")";
  event.wait = ConfirmWait{ConfirmWait::AwaitingBlock{entry.txid, uint64_t(delay.count()), attempt,
                                                      kConfirmAttemptLimit}};
  entry.attempts = attempt;
  entry.due = std::chrono::steady_clock::now() + delay;
  // Saves the raised count, so a reloaded entry goes on counting instead of starting over. This
  // must come before the move into the list below.
  pending_confirm_put(ctx.db, entry);
  // A transaction asked about again while it waits is checked on one rhythm, not two.
  std::erase_if(ctx.pending_confirms,
                [&](const PendingConfirm& other) { return other.txid == entry.txid; });
  ctx.pending_confirms.push_back(std::move(entry));
  return UiEvent{std::move(event)};
}

UiEvent deactivation_step(JobContext& ctx, RegistrationService& service, std::string_view network,
                          std::string_view gateway, const TransportConfig& transport) {
  std::optional<std::string> tombstone;
  if (registration::rotation_stage(ctx.db) == 2) {
    if (auto marker = registration::rotation_marker(ctx.db)) {
      // The marker carries the number of the new rotation and the tombstone is for the key before
      // it: 3 gives 2. The test for 0 keeps the unsigned subtraction from wrapping round.
      const uint32_t previous = marker->rotation == 0 ? 0 : marker->rotation - 1;
      auto signed_hex =
          registration::signed_tombstone_op_return_hex(ctx.db, marker->commitment, previous);
      // A signing failure leaves `tombstone` empty and so ends in the same answer as having no
      // rotation to finish.
      if (signed_hex) tombstone = std::move(signed_hex).value();
    }
  }
  if (!tombstone) return UiEvent{confirm_event(std::string(kNothingToDeactivate), false)};

  // Read before the broadcast, which on success clears the rotation's marker and notes from this
  // database.
  const uint64_t height = new_registration_height(ctx.db);
  auto event = confirm_event({}, false);
  event.height = height;
  event.confirmed =
      broadcast_tombstone(ctx, service, gateway, transport, network, std::move(*tombstone));
  event.text = event.confirmed ? rotated_text(height) : tombstone_failed_text(height);
  return UiEvent{std::move(event)};
}

// The hook shares ownership of the service, which therefore lives as long as the hook or a copy of
// it.
ConfirmStep confirm_step_hook(std::shared_ptr<RegistrationService> service) {
  return [service = std::move(service)](JobContext& ctx, PendingConfirm entry) {
    return confirm_step(ctx, *service, std::move(entry));
  };
}

}  // namespace messenger_app::runtime
