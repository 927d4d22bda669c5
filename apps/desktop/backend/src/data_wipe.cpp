/*
 * Erases the chosen kinds of data from the open profile, through its worker when one is running
 * and directly on the database otherwise.
 */
#include "app_lib/data_wipe.h"

#include "app_lib/app_handle.h"
#include "app_lib/app_state.h"
#include "app_lib/page_refusal.h"

namespace app_lib {

base::Result<void, std::string> wipe_store(messenger_app::face::Texts& texts,
                                           messenger_app::face::Profile& db, WipeChoice choice) {
  return worded(texts.wipe_store(
      db, {.messages = choice.messages, .contacts = choice.contacts, .groups = choice.groups}));
}

base::Result<void, std::string> wipe_data(const AppHandle& app, WipeChoice choice, bool wallet) {
  // Checked before anything is erased, so a request that names the wallet along with messages
  // erases neither.
  if (wallet) return base::fail(std::string(kWalletCannotBeWiped));
  auto state = app.state<AppState>();
  auto answer = app.run_blocking([state, choice] { return wipe_data_inner(*state, choice); });
  if (!answer) return base::fail(std::move(answer.error().what));
  return std::move(answer).value();
}

base::Result<void, std::string> wipe_data_inner(AppState& state, WipeChoice choice) {
  // A std::mutex is never poisoned: a command that failed while holding it let it go.
  auto backend = state.lock();
  if (!backend->db) return base::fail(std::string("locked"));
  if (backend->worker) {
    // The handle is taken while the lock is held, because the guard is given up on the next line
    // and `backend` may not be used after that.
    messenger_app::face::WipeHandle handle = backend->worker->wipe_handle();
    { auto released = std::move(backend); }  // other commands go on while the worker wipes
    return worded(handle(choice));
  }
  return wipe_store(backend->face().texts(), *backend->db, choice);
}

}  // namespace app_lib
