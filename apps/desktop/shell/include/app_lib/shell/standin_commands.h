// Answers the page's commands that the core has so far, until the command dispatcher takes
// this handler's place: `app_status`, run on the application's runtime (its body on the
// blocking pool). Every other name is reported unknown.
#pragma once

#include "app_lib/app_handle.h"
#include "app_lib/shell/page_call.h"

namespace app_lib {

PageCallHandler standin_commands(AppHandle app);

}  // namespace app_lib
