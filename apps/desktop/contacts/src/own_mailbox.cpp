#include "app_lib/contacts/own_mailbox.h"

#include "app_lib/app_state.h"
#include "app_lib/page_refusal.h"
#include "app_lib/unlock_steps.h"
#include "base/utf8.h"
#include "messenger_app/face/contacts.h"
#include "messenger_app/face/rotation.h"

namespace app_lib {
namespace {

void store_own_mailbox(Backend& backend, std::string_view mailbox) {
  // Every later caller reads the mailbox again, so a failed write costs only this caching.
  (void)backend.face().contacts().remember_own_mailbox(*backend.db, mailbox);
}

}  // namespace

std::string ensure_and_publish_mailbox(Backend& backend) {
  if (!backend.db) return {};
  auto& db = *backend.db;
  // No bundle goes out for an identity whose rotation number is still being recovered.
  if (backend.face().rotation().rotation_recovery_pending(db)) return {};
  std::string mailbox = backend.face().contacts().own_mailbox(db);
  if (base::blank(mailbox)) {
    auto derived = backend.face().devices().account_mailbox(db);
    if (!derived) return {};
    mailbox = std::move(derived).value();
    store_own_mailbox(backend, mailbox);
  }
  (void)backend.face().contacts().ensure_device_identity(db);
  if (backend.worker)
    backend.face().texts().publish_own_mailbox(db, *backend.worker, backend.onion_proxy(), mailbox);
  return mailbox;
}

std::string my_mailbox(AppState& state) { return state.lock()->my_mailbox(); }

base::Result<std::string, std::string> ensure_mailbox(AppState& state) {
  auto backend = state.lock();
  if (!backend->db) return base::fail(std::string("locked"));
  std::string mailbox = ensure_and_publish_mailbox(*backend);
  if (mailbox.empty()) return base::fail(std::string(kNoMailboxAddress));
  return mailbox;
}

base::Result<void, std::string> publish_mailbox(AppState& state, std::string_view mailbox) {
  auto backend = state.lock();
  if (!backend->worker) return base::fail(std::string("locked"));
  const std::string trimmed(base::trim(mailbox));
  // A blank text would replace the own mailbox by nothing and publish a bundle for it.
  if (trimmed.empty()) return base::fail(std::string(kBlankMailbox));
  if (!backend->db) return base::fail(std::string("locked"));
  auto published = backend->face().texts().publish_mailbox(*backend->db, *backend->worker,
                                                           backend->onion_proxy(), trimmed);
  if (!published) return refuse(published.error());
  return base::ok();
}

}  // namespace app_lib
