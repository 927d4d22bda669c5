/*
 * Waits up to calls_limit for the closed window's commands, then locks the session whether or not
 * they were answered, and only afterwards stops the background tasks, giving them tasks_limit to
 * end.
 */
#include "app_lib/shell/session_end.h"

#include "app_lib/app_state.h"
#include "app_lib/background_tasks.h"
#include "base/log.h"

namespace app_lib {

void end_session(const AppHandle& app, const CallsInFlight& calls,
                 std::chrono::milliseconds calls_limit, std::chrono::milliseconds tasks_limit) {
  if (!calls.wait_until_answered(calls_limit))
    base::diag("shell", "the session locks with commands of the closed window still unanswered");
  if (auto state = app.try_state<AppState>()) lock(*state);
  stop_background_tasks();
  (void)wait_for_background_tasks(tasks_limit);
}

}  // namespace app_lib
