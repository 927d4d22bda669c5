// GhostDraft: the pending Vazovo wizard between showing a fresh phrase and its confirmation,
// kept in the Backend (at most one, under the AppState lock). It holds the seed of the new
// identity and the words the user must confirm, never the phrase; the seed is wiped when the
// draft is dropped.
#pragma once

#include <string>
#include <vector>

#include "messenger_app/face/identity_seed.h"

namespace app_lib {

struct GhostDraft {
  std::vector<std::string> expected_words;  // at the confirmation positions, in their order
  messenger_app::face::IdentitySeed seed;
};

}  // namespace app_lib
