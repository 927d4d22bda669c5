/*
 * Changes and reports how far a contact is trusted: accepting or declining a request, blocking,
 * comparing safety numbers and accepting a changed key. Blocking and verification work directly on
 * the database under the state lock. Accepting, declining and taking a changed key are handed to
 * the worker under the lock, and the answer is awaited after the lock is released, so a slow
 * worker does not hold up other users of the state. A missing database or worker is answered with
 * "locked".
 */
#include "app_lib/contacts/trust_commands.h"

#include <optional>
#include <variant>

#include "app_lib/app_handle.h"
#include "app_lib/app_state.h"
#include "app_lib/network_operation.h"
#include "app_lib/page_refusal.h"
#include "app_lib/unlock_steps.h"
#include "messenger_app/face/contacts.h"
#include "qr/qr_svg.h"

namespace app_lib {
namespace {

namespace face = messenger_app::face;

// A bare failure converts to the result type of whichever command returns it, with or without a
// value.
base::Failure<std::string> locked() { return base::fail(std::string("locked")); }

// The cast drops fractions of a second: a wait of 1500 ms is reported as 1.
std::string key_wait_timeout(std::chrono::milliseconds wait) {
  return std::string(kKeyNotAccepted) + "приложение не ответило за " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) +
         " с, письмо не отправлялось";
}

// Waits, off the state lock, for a request's acceptance or decline to have run. A worker still
// busy after kTrustJobWait runs it later, and a later read of the list shows it; one that stopped
// first dropped it.
base::Result<void, std::string> trust_job_ran(face::TrustWait& wait) {
  auto got = wait.recv_for(kTrustJobWait);
  // A reply that holds a text is the worker's error; an empty reply means the job succeeded.
  if (const auto* reply = std::get_if<face::TrustReply>(&got); reply && *reply)
    return base::fail(std::move(**reply));
  if (const auto* end = std::get_if<face::RecvEnd>(&got);
      end && *end == face::RecvEnd::Disconnected)
    return locked();
  // Reached on success and also on a timeout, so an ok here does not prove that the job has
  // already run.
  return base::ok();
}

}  // namespace

// Needs only the worker, and leaves any check of the contact's present trust to the job.
base::Result<void, std::string> accept_contact(AppState& state, std::string_view contact_id) {
  std::unique_ptr<face::TrustWait> accepted;
  {
    auto backend = state.lock();
    if (!backend->worker) return locked();
    accepted = backend->face().contacts().accept_contact(*backend->worker, std::string(contact_id));
  }
  return trust_job_ran(*accepted);
}

// Unlike accepting, this reads the contact's trust first and so needs the database as well as the
// worker.
base::Result<void, std::string> decline_contact(AppState& state, std::string_view contact_id) {
  std::unique_ptr<face::TrustWait> declined;
  {
    auto backend = state.lock();
    if (!backend->db || !backend->worker) return locked();
    auto trust = backend->face().contacts().contact_trust(*backend->db, contact_id);
    if (!trust) return refuse(trust.error());
    // Only a pending inbound request can be declined; a contact in another state is refused before
    // a job is queued.
    if (*trust != face::kTrustPendingInbound) return base::fail(std::string(kNotPendingRequest));
    declined =
        backend->face().contacts().decline_contact(*backend->worker, std::string(contact_id));
  }
  return trust_job_ran(*declined);
}

// One call both blocks and unblocks, as the flag says. It does not need the worker, so it also
// works while none is running.
base::Result<void, std::string> block_contact(AppState& state, std::string_view contact_id,
                                              bool block) {
  auto backend = state.lock();
  if (!backend->db) return locked();
  if (auto done = backend->face().contacts().set_contact_blocked(*backend->db, contact_id, block);
      !done)
    return refuse(done.error());
  return base::ok();
}

base::Result<SafetyNumberView, std::string> safety_number(AppState& state,
                                                          std::string_view contact_id) {
  auto backend = state.lock();
  if (!backend->db) return locked();
  auto number = backend->face().contacts().safety_number(*backend->db, contact_id);
  if (!number) return refuse(number.error());
  // Two layers are unpacked: the outer one fails when the lookup fails, the inner one is empty
  // when there is no number to show yet.
  if (!*number) return base::fail(std::string(kNoSessionYet));
  SafetyNumberView view{.number = std::move((*number)->number), .verified = (*number)->verified};
  // The code is drawn from the view's own number, since the looked-up one has been moved from.
  view.qr_svg = TRY(qr::svg_of(view.number, kQrMinWidth));
  return view;
}

base::Result<void, std::string> mark_verified(AppState& state, std::string_view contact_id) {
  auto backend = state.lock();
  if (!backend->db) return locked();
  auto marked = backend->face().contacts().mark_verified(*backend->db, contact_id);
  if (!marked) {
    // The error kind is a variant. Only NotVerifiable gets its own message; other kinds and other
    // contacts errors go through the general refusal.
    const auto* kind = std::get_if<face::ContactsError>(&marked.error().kind);
    if (kind && *kind == face::ContactsError::NotVerifiable)
      return base::fail(std::string(kVerifyNotAllowed));
    return refuse(marked.error());
  }
  return base::ok();
}

// Hands the new key's acceptance to the worker and waits up to the given time for an answer. The
// network lease is held until the function returns, so it covers the wait too.
base::Result<void, std::string> accept_changed_key_within(const AppHandle& app,
                                                          std::string_view contact_id,
                                                          std::chrono::milliseconds wait) {
  auto state = app.state<AppState>();
  auto lease = TRY(begin_network_operation(*state));
  std::unique_ptr<messenger_app::face::TrustWait> reply;
  {
    auto backend = state->lock();
    if (!backend->worker) return locked();
    reply =
        backend->face().contacts().accept_changed_key(*backend->worker, std::string(contact_id));
  }
  // The closure refers to the local reply and wait, so both must outlive it; its result is needed
  // before this function can return.
  auto answer = app.run_blocking([&]() -> base::Result<void, std::string> {
    auto got = reply->recv_for(wait);
    if (auto* value = std::get_if<messenger_app::face::TrustReply>(&got)) {
      if (*value) return base::fail(std::move(**value));
      return base::ok();
    }
    if (std::get<messenger_app::face::RecvEnd>(got) ==
        messenger_app::face::RecvEnd::Disconnected)
      return locked();
    // A timeout is a failure here, while for accepting or declining a request it counts as ok.
    return base::fail(key_wait_timeout(wait));
  });
  // The outer failure means the blocking run itself broke down and gets the key message as its
  // prefix. Otherwise the closure's own answer is passed on unchanged.
  if (!answer) return base::fail(std::string(kKeyNotAccepted) + answer.error().what);
  return std::move(answer).value();
}

base::Result<void, std::string> accept_changed_key(const AppHandle& app,
                                                   std::string_view contact_id) {
  return accept_changed_key_within(app, contact_id, kKeyAcceptanceWait);
}

}  // namespace app_lib
