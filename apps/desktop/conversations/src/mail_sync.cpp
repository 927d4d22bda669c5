/*
 * Asks the worker to fetch mail for one chat or the whole account, and hands the worker's events
 * to the page. A sync only puts the request to the worker; what arrives shows up later, when the
 * page polls. Events about arrived rows are completed with the messages themselves, read while the
 * state is still locked.
 */
#include "app_lib/conversations/mail_sync.h"

#include "app_lib/app_handle.h"
#include "app_lib/app_state.h"
#include "app_lib/conversations/fetch_cycle.h"
#include "app_lib/conversations/history.h"
#include "app_lib/network_operation.h"
#include "app_lib/page_refusal.h"
#include "app_lib/swarm_setup/background_walks.h"
#include "app_lib/unlock_steps.h"
#include "json/codec.h"
#include "messenger_app/face/texts.h"

namespace app_lib {
namespace {

// The rows of an arrived-rows event, read from the active profile's store under the AppState
// lock, as the history shows them: their JSON list in the detail. Rows that cannot be read make
// the event a failure (ok false, the reason in the detail), on which the page reads the chat.
void add_arrived_rows(Backend& backend, WorkerEvent& shown) {
  auto rows = list_messages_by_id_in(backend, shown.chat_id, shown.message_ids);
  shown.ok = rows.has_value();
  shown.detail = rows ? wire_json::to_json(*rows) : rows.error();
}

}  // namespace

base::Result<void, std::string> sync_chat(AppState& state, std::string_view chat_id) {
  auto backend = state.lock();
  if (!backend->worker || !backend->db) return base::fail(std::string("locked"));
  auto synced = backend->face().texts().sync_chat(*backend->db, *backend->worker,
                                                  backend->onion_proxy(), chat_id);
  if (!synced) return refuse(synced.error());
  return base::ok();
}

// The plain account sync for callers holding the locked backend: no lease is taken and no
// background walks are started.
base::Result<void, std::string> sync_all_on(Backend& backend) {
  if (!backend.worker || !backend.db) return base::fail(std::string("locked"));
  auto synced =
      backend.face().texts().sync_account(*backend.db, *backend.worker, backend.onion_proxy());
  if (!synced) return refuse(synced.error());
  return base::ok();
}

base::Result<void, std::string> sync_all_with(const AppHandle& app, Backend& backend,
                                              const BackgroundWalks& walks) {
  auto synced = sync_all_on(backend);
  // The walks are started whether or not the sync was accepted, and are told which it was. The
  // caller still receives the sync's own result.
  start_fetch_walks(app, backend, synced.has_value(), walks);
  return synced;
}

base::Result<void, std::string> sync_all_with(const AppHandle& app, Backend& backend) {
  return sync_all_with(app, backend, BackgroundWalks{});
}

base::Result<void, std::string> sync_all(const AppHandle& app) {
  auto answer = app.run_blocking([app]() -> base::Result<void, std::string> {
    auto state = app.state<AppState>();
    // The lease is taken before the state lock, so a refusal leaves the state untouched; both last
    // until the task returns.
    auto lease = TRY(begin_network_operation(*state));
    auto backend = state->lock();
    return sync_all_with(app, *backend);
  });
  if (!answer) return base::fail(std::move(answer.error().what));
  return std::move(answer).value();
}

std::vector<WorkerEvent> poll_events_local(AppState& state) {
  auto backend = state.lock();
  std::vector<WorkerEvent> events;
  // With no worker there is nothing to poll, and the answer is an empty list, not a refusal.
  if (!backend->worker) return events;
  // Drains the queue: the loop ends when try_recv has no event to give, and events keep the order
  // in which they were received.
  while (auto event = backend->worker->try_recv()) {
    // Done under the same lock as the receipt, so the rows come from the profile whose worker
    // raised the event.
    if (event->kind == "rows") add_arrived_rows(*backend, *event);
    events.push_back(std::move(*event));
  }
  return events;
}

base::Result<std::vector<WorkerEvent>, std::string> poll_events(const AppHandle& app) {
  auto answer = app.run_blocking([app] { return poll_events_local(*app.state<AppState>()); });
  // A fixed sentence replaces the task's own error text here, unlike in sync_all.
  if (!answer) return base::fail(std::string("poll_events blocking task failed"));
  return std::move(answer).value();
}

}  // namespace app_lib
