// The result type of the profile's MLS operations, which fail with a single text that their
// callers pass on as it is. Header only; any thread.
#pragma once

#include <string>

#include "base/result.h"

namespace messenger_app::mls {

template <class T>
using Result = base::Result<T, std::string>;

}  // namespace messenger_app::mls
