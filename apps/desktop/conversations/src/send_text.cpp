#include "app_lib/conversations/send_text.h"

#include <optional>

#include "app_lib/app_state.h"
#include "app_lib/helpers/personal_relay.h"
#include "app_lib/unlock_steps.h"
#include "messenger_app/face/texts.h"
#include "messenger_store/contacts.h"
#include "refusal.h"

namespace app_lib {
namespace {

namespace face = messenger_app::face;
namespace store = messenger_store;

// A contact whose request is still unanswered becomes "Unverified" with its first message, on
// the contact and its threads together.
base::Result<void, std::string> settle_contact_trust(face::Texts& texts, store::EncryptedDb& db,
                                                     std::string_view contact_id) {
  auto trust = store::get_crypto_contact_trust(db, contact_id);
  if (!trust) return refusal(kSendContactRead);
  if (*trust != store::kTrustPendingInbound) return base::ok();
  auto tx = db.immediate_tx();
  if (!tx) return refusal(kSendContactWrite);
  bool written =
      store::set_crypto_contact_trust(db, contact_id, store::kTrustUnverified, false).has_value() &&
      texts.mirror_contact_trust_to_threads(db, contact_id, store::kTrustUnverified).has_value() &&
      tx->commit().has_value();
  if (!written) return refusal(kSendContactWrite);
  return base::ok();
}

// Steps 4 to 8 of a send: the route settled and the contact's trust made ready, or the
// refusal that leaves a "Failed" row.
base::Result<std::pair<RelayTarget, std::string>, std::string> settle_send(
    Backend& backend, std::string_view chat_id) {
  std::string mailbox = backend.chat_mailbox(chat_id);
  if (mailbox.empty()) return refusal(kNoRecipientMailbox);
  RelayTarget target = TRY(checked_send_target(backend, mailbox));
  if (!backend.db) return refusal("locked");
  TRY(settle_contact_trust(backend.face().texts(), *backend.db, chat_id));
  return std::pair{std::move(target), std::move(mailbox)};
}

}  // namespace

std::string text_too_long_refusal(size_t size) {
  return std::string(kTextTooLong) + " size=" + std::to_string(size) +
         " limit=" + std::to_string(face::kMaxSealedPlaintext);
}

base::Result<void, std::string> send_message(AppState& state, std::string_view chat_id,
                                             std::string_view text) {
  // What cannot fit one envelope is refused before a row, a journal entry or a job exists:
  // the draft stays the user's to shorten.
  if (text.size() > face::kMaxSealedPlaintext) return refusal(text_too_long_refusal(text.size()));
  auto backend = state.lock();
  if (!backend->worker) return refusal("locked");
  face::Worker& worker = *backend->worker;
  face::Texts& texts = backend->face().texts();
  const std::string message_id = face::new_message_id();

  auto settled = settle_send(*backend, chat_id);
  if (!settled) {
    // The refusal is the answer whether or not its row could be kept.
    (void)texts.record_refused_send(worker, chat_id, message_id, text);
    return base::fail(std::move(settled).error());
  }
  auto& [target, mailbox] = *settled;
  if (auto refused = texts.send_msg(worker, worker_target(target), chat_id, mailbox, kOwnSenderId,
                                    chat_id, message_id, text))
    return base::fail(std::string(*refused));
  return base::ok();
}

base::Result<void, std::string> retry_message(AppState& state, std::string_view chat_id,
                                              std::string_view message_id) {
  auto backend = state.lock();
  if (!backend->worker) return refusal("locked");
  auto [target, mailbox] = TRY(settle_send(*backend, chat_id));
  if (auto refused =
          backend->face().texts().retry_msg(*backend->worker, worker_target(target), chat_id,
                                            mailbox, kOwnSenderId, chat_id, message_id))
    return base::fail(std::string(*refused));
  return base::ok();
}

}  // namespace app_lib
