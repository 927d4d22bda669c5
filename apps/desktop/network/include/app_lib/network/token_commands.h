// The anti-spam token commands of the active identity: how many tokens it holds for its own
// sending, and asking its relay (without one, every relay of its own mailbox's swarm) to demand
// (or stop demanding) a token from whoever enqueues into its own mailbox, proven with the
// mailbox's owner token. The count runs under the AppState
// lock; the relay request holds a network lease and runs without the lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace app_lib {

class AppState;

inline constexpr std::string_view kMailboxNotPublished =
    "сначала опубликуйте свой ящик (mailbox ещё не зарегистрирован на релее)";

// "locked", or the store error's display text.
base::Result<uint64_t, std::string> anti_spam_token_count(AppState& state);

// The lease's refusal, "locked", the store error's display text, kMailboxNotPublished or
// kNoRelayConfigured (neither a relay saved nor a swarm known) before any request, then the first
// relay client's refusal in its debug form or the relay error's name: the relays asked before it
// keep what they were told, and asking again tells them the same. Nothing is stored locally.
base::Result<void, std::string> set_require_token(AppState& state, bool require);

}  // namespace app_lib
