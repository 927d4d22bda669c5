// What the page is answered when an operation of the core's face fails: the core's own words
// when it gave any, else the code of the error's kind ("store", "refused"). The one place where
// the face's errors become the page's. Free function; any thread.
#pragma once

#include <string>

#include "base/result.h"
#include "messenger_app/face/errors.h"

namespace app_lib {

std::string page_refusal(const messenger_app::face::Error& error);

inline base::Failure<std::string> refuse(const messenger_app::face::Error& error) {
  return base::fail(page_refusal(error));
}

}  // namespace app_lib
