// The anti-spam token commands of the active identity: how many tokens it holds for its own
// sending, and asking its relay to demand (or stop demanding) a token from whoever enqueues into
// its own mailbox, proven with the mailbox's owner token. The count runs under the AppState
// lock; the relay request holds a network lease and runs without the lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_app/face/relays.h"
#include "messenger_app/face/transport.h"

namespace app_lib {

class AppState;

inline constexpr std::string_view kMailboxNotPublished =
    "сначала опубликуйте свой ящик (mailbox ещё не зарегистрирован на релее)";

// "locked", or the store error's display text.
base::Result<uint64_t, std::string> anti_spam_token_count(AppState& state);

// The relay request: the client under the pin rules (their refusal in its debug form), then the
// owner's setting (the relay client error's name on failure).
base::Result<void, std::string> set_own_require_token(
    messenger_app::face::Relays& relays, std::string_view relay_base,
    const messenger_app::face::TransportConfig& transport, std::string_view mailbox,
    base::ByteView owner_token, bool require);

// The lease's refusal, "locked", the store error's display text, kMailboxNotPublished before
// any request, or set_own_require_token's. Nothing is stored locally.
base::Result<void, std::string> set_require_token(AppState& state, bool require);

}  // namespace app_lib
