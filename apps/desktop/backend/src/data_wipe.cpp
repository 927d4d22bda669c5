#include "app_lib/data_wipe.h"

#include "app_lib/app_handle.h"
#include "app_lib/app_state.h"
#include "messenger_store/kv.h"
#include "messenger_store/wipe.h"

namespace app_lib {
namespace {

base::Result<void, std::string> store_step(messenger_store::Result<void> step) {
  if (!step) return base::fail(messenger_store::display(step.error()));
  return base::ok();
}

}  // namespace

base::Result<void, std::string> wipe_store(messenger_store::EncryptedDb& db, WipeChoice choice) {
  if (choice.contacts) TRY(store_step(messenger_store::wipe_all_contacts(db)));
  if (choice.messages) TRY(store_step(messenger_store::wipe_all_messages(db)));
  if (choice.groups) {
    TRY(store_step(messenger_store::wipe_all_groups(db)));
    if (choice.messages && choice.contacts) {
      for (std::string_view prefix : {"read:", "ttl:"}) {
        auto deleted = messenger_store::delete_blobs_with_prefix(db, prefix);
        if (!deleted) return base::fail(messenger_store::display(deleted.error()));
      }
    }
  }
  return base::ok();
}

base::Result<void, std::string> wipe_data(const AppHandle& app, WipeChoice choice, bool wallet) {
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
    WipeHandle handle = backend->worker->wipe_handle();
    { auto released = std::move(backend); }  // other commands go on while the worker wipes
    return handle(choice);
  }
  return wipe_store(*backend->db, choice);
}

}  // namespace app_lib
