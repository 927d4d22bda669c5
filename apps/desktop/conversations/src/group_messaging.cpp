/*
 * Sends texts and files to a group and asks the worker to fetch what is new for the groups. A text
 * goes out through a session and an opened identity that the caller supplies, while files and
 * syncs need both the store and the worker of the locked backend. group_sync wraps
 * group_sync_local for the page, moving it to a blocking task and registering it as a network
 * operation.
 */
#include "app_lib/conversations/group_messaging.h"

#include "app_lib/app_handle.h"
#include "app_lib/app_state.h"
#include "app_lib/conversations/attachment_staging.h"
#include "app_lib/network_operation.h"
#include "app_lib/page_refusal.h"
#include "app_lib/unlock_steps.h"
#include "messenger_app/face/groups.h"
#include "messenger_app/face/texts.h"
#include "refusal.h"

namespace app_lib {

base::Result<void, std::string> group_send(messenger_app::face::Session& core,
                                           messenger_app::face::OpenIdentity& open,
                                           std::string_view group_id, std::string_view text) {
  auto sent = core.groups().send(open, group_id, text);
  if (!sent) return refuse(sent.error());
  return base::ok();
}

base::Result<void, std::string> group_send_file(AppState& state, std::string_view group_id,
                                                std::string_view path) {
  auto backend = state.lock();
  if (!backend->worker || !backend->db) return refusal("locked");
  // Every refusal from here on drops the staged pick, which wipes a copy made for it.
  messenger_app::face::OutgoingStaging& staging = backend->face().texts().staging();
  // Staging has to know the profile's directory before the pick is staged on the next line.
  staging.stage_under(backend->profile_dir);
  StagedPick staged = TRY(
      stage_picked_attachment(staging, path, app_protected_roots(*backend), state.picked_files()));
  // hand_over gives the staged file up to send_file, so staged must not be used after this call.
  auto sent =
      backend->face().groups().send_file(*backend->db, *backend->worker, backend->onion_proxy(),
                                         group_id, std::move(staged).hand_over());
  if (!sent) return refuse(sent.error());
  return base::ok();
}

// Takes no lock and no lease; a caller that holds them already can use it directly.
base::Result<void, std::string> group_sync_local(Backend& backend) {
  if (!backend.worker || !backend.db) return refusal("locked");
  auto synced = backend.face().groups().sync(*backend.db, *backend.worker, backend.onion_proxy());
  if (!synced) return refuse(synced.error());
  return base::ok();
}

base::Result<void, std::string> group_sync(const AppHandle& app) {
  auto state = app.state<AppState>();
  auto answer = app.run_blocking([state]() -> base::Result<void, std::string> {
    // The lease comes before the state lock, so a refused network operation never touches the
    // lock. On return the lock is released first and the lease after it.
    auto lease = TRY(begin_network_operation(*state));
    auto backend = state->lock();
    return group_sync_local(*backend);
  });
  // This failure is that of the blocking task itself; the sync's own refusal travels inside the
  // answer returned below.
  if (!answer) return base::fail(std::move(answer.error().what));
  return std::move(answer).value();
}

}  // namespace app_lib
