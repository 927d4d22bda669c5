// Mail fetching and event polling: `sync_chat` and `sync_all` post the worker's one-chat and
// account-wide sync jobs and answer at once; `poll_events` drains every event the worker has
// reported since the last call, in order, each handed to the interface exactly once. None waits
// for network work. `sync_chat` runs on the main thread under the AppState lock; `sync_all`
// and `poll_events` on the blocking pool, `sync_all` holding a network lease (taken before the
// AppState lock, released after it) so that it never overlaps a relay-settings change.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app_lib/worker_events/worker_event.h"
#include "base/result.h"

namespace app_lib {

class AppHandle;
class AppState;
struct Backend;
struct BackgroundWalks;

// The command `sync_chat`: "locked" without a worker, the own mailbox's relay-target refusal,
// else the chat's sync job posted.
base::Result<void, std::string> sync_chat(AppState& state, std::string_view chat_id);

// The sync-all job for the own mailbox: "locked" without a worker, the relay-target refusal.
base::Result<void, std::string> sync_all_on(Backend& backend);
// With the AppState lock held: the mail sync of sync_all_on, then the chain walks it occasions
// (start_fetch_walks: the checkpoint audit when due, the chain-first entry when it found no
// relay target); the walks' failures never reach the answer, which is sync_all_on's.
base::Result<void, std::string> sync_all_with(const AppHandle& app, Backend& backend);
// The same with the walks' gate, audit flag and chain checks given.
base::Result<void, std::string> sync_all_with(const AppHandle& app, Backend& backend,
                                              const BackgroundWalks& walks);
// The command `sync_all`: the network lease's refusal while a relay-settings change is active
// or queued (nothing posted), else sync_all_with; the runtime's text when its task failed.
base::Result<void, std::string> sync_all(const AppHandle& app);

// With the AppState lock taken here: every queued worker event as the interface sees it,
// oldest first, an event of arrived rows with those rows read from the store; none without a
// worker.
std::vector<WorkerEvent> poll_events_local(AppState& state);
// The command `poll_events`, on the blocking pool; a task that fails ends this call with
// "poll_events blocking task failed", and the next poll drains as usual.
base::Result<std::vector<WorkerEvent>, std::string> poll_events(const AppHandle& app);

}  // namespace app_lib
