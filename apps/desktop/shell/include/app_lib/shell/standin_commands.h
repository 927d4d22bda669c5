// Answers the page's commands that the core has so far, until the command dispatcher takes
// this handler's place: `app_status`, whose body runs off the main thread. Every other name is
// reported unknown.
#pragma once

#include <string>

#include "app_lib/shell/page_call.h"
#include "app_lib/shell/setup_sequence.h"

namespace app_lib {

// The application status of the active profile directory as JSON (a locked session: no
// profile can be opened yet).
std::string app_status_json(const SessionPlaces& places);

PageCallHandler standin_commands(SessionPlaces places);

}  // namespace app_lib
