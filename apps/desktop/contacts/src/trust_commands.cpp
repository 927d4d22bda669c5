#include "app_lib/contacts/trust_commands.h"

#include <optional>
#include <variant>

#include "app_lib/app_handle.h"
#include "app_lib/app_state.h"
#include "app_lib/network_operation.h"
#include "app_lib/unlock_steps.h"
#include "messenger_store/contacts.h"
#include "messenger_store/sessions.h"
#include "qr/qr_svg.h"

namespace app_lib {
namespace {

namespace store = messenger_store;
namespace messaging = messenger_app::messaging;

constexpr std::string_view kPrimaryDevice = "primary";

base::Failure<std::string> locked() { return base::fail(std::string("locked")); }
base::Failure<std::string> store_failure(const store::StoreError& error) {
  return base::fail(store::display(error));
}
base::Failure<std::string> messaging_failure(const messaging::MessagingError& error) {
  return base::fail(messaging::debug(error));
}

// The store's contact trust text; nothing without a row.
base::Result<std::optional<std::string>, std::string> trust_of(store::EncryptedDb& db,
                                                               std::string_view contact_id) {
  auto trust = store::get_crypto_contact_trust(db, contact_id);
  if (!trust) return store_failure(trust.error());
  return std::move(trust).value();
}

std::string key_wait_timeout(std::chrono::milliseconds wait) {
  return std::string(kKeyNotAccepted) + "приложение не ответило за " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) +
         " с, письмо не отправлялось";
}

}  // namespace

base::Result<void, std::string> accept_contact(AppState& state, std::string_view contact_id) {
  auto backend = state.lock();
  if (!backend->worker) return locked();
  backend->face().contacts().accept_contact(*backend->worker, std::string(contact_id));
  return base::ok();
}

base::Result<void, std::string> decline_contact(AppState& state, std::string_view contact_id) {
  auto backend = state.lock();
  if (!backend->db || !backend->worker) return locked();
  auto trust = TRY(trust_of(*backend->db, contact_id));
  if (trust != store::kTrustPendingInbound) return base::fail(std::string(kNotPendingRequest));
  backend->face().contacts().decline_contact(*backend->worker, std::string(contact_id));
  return base::ok();
}

base::Result<void, std::string> block_contact(AppState& state, std::string_view contact_id,
                                              bool block) {
  auto backend = state.lock();
  if (!backend->db) return locked();
  if (auto done = backend->face().contacts().set_contact_blocked(*backend->db, contact_id, block);
      !done)
    return messaging_failure(done.error());
  return base::ok();
}

base::Result<SafetyNumberView, std::string> safety_number(AppState& state,
                                                          std::string_view contact_id) {
  auto backend = state.lock();
  if (!backend->db) return locked();
  store::EncryptedDb& db = *backend->db;
  auto session = store::get_crypto_session(db, contact_id, kPrimaryDevice);
  if (!session) return store_failure(session.error());
  if (!*session) return base::fail(std::string(kNoSessionYet));
  SafetyNumberView view{.number = std::move((*session)->safety_number_hash)};
  auto trust = TRY(trust_of(db, contact_id));
  if (trust == store::kTrustVerified) {
    view.verified = true;
  } else if (trust == store::kTrustBlocked) {
    auto before = backend->face().contacts().trust_before_block(db, contact_id);
    if (!before) return messaging_failure(before.error());
    view.verified = *before == store::kTrustVerified;
  }
  view.qr_svg = TRY(qr::svg_of(view.number, kQrMinWidth));
  return view;
}

base::Result<void, std::string> mark_verified(AppState& state, std::string_view contact_id) {
  auto backend = state.lock();
  if (!backend->db) return locked();
  store::EncryptedDb& db = *backend->db;
  auto tx = db.immediate_tx();
  if (!tx) return store_failure(tx.error());
  auto trust = TRY(trust_of(db, contact_id));
  if (trust != store::kTrustUnverified && trust != store::kTrustVerified)
    return base::fail(std::string(kVerifyNotAllowed));
  auto session = store::get_crypto_session(db, contact_id, kPrimaryDevice);
  if (!session) return store_failure(session.error());
  if (!*session || (*session)->safety_number_hash.empty())
    return base::fail(std::string(kVerifyNotAllowed));
  if (auto set = store::set_crypto_contact_trust(db, contact_id, store::kTrustVerified, true); !set)
    return store_failure(set.error());
  if (auto mirrored = backend->face().texts().mirror_contact_trust_to_threads(
          db, contact_id, store::kTrustVerified);
      !mirrored)
    return messaging_failure(mirrored.error());
  if (auto committed = tx->commit(); !committed) return store_failure(committed.error());
  return base::ok();
}

base::Result<void, std::string> accept_changed_key_within(const AppHandle& app,
                                                          std::string_view contact_id,
                                                          std::chrono::milliseconds wait) {
  auto state = app.state<AppState>();
  auto lease = TRY(begin_network_operation(*state));
  std::optional<messenger_app::face::Receiver<messenger_app::face::KeyAcceptanceReply>> reply;
  {
    auto backend = state->lock();
    if (!backend->worker) return locked();
    reply.emplace(
        backend->face().contacts().accept_changed_key(*backend->worker, std::string(contact_id)));
  }
  auto answer = app.run_blocking([&]() -> base::Result<void, std::string> {
    auto got = reply->recv_for(wait);
    if (auto* value = std::get_if<messenger_app::face::KeyAcceptanceReply>(&got)) {
      if (*value) return base::fail(std::move(**value));
      return base::ok();
    }
    if (std::get<messenger_app::face::RecvEnd>(got) ==
        messenger_app::face::RecvEnd::Disconnected)
      return locked();
    return base::fail(key_wait_timeout(wait));
  });
  if (!answer) return base::fail(std::string(kKeyNotAccepted) + answer.error().what);
  return std::move(answer).value();
}

base::Result<void, std::string> accept_changed_key(const AppHandle& app,
                                                   std::string_view contact_id) {
  return accept_changed_key_within(app, contact_id, kKeyAcceptanceWait);
}

}  // namespace app_lib
