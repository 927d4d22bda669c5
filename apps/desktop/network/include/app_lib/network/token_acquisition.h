// Filling the active identity's pool of anti-spam tokens from its relay: the identity proves
// its on-chain registration, the relay's issuer signs a batch of blinded messages one after
// another, and the unblinded tokens are stored together or not at all. The relay learns that a
// registered identity asked, never which stored token is whose. Runs on the caller's thread
// with a network lease for its whole run; the AppState lock is held only for the reads before
// the requests and the final write, never across a request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace app_lib {

class AppState;

inline constexpr std::string_view kTokensNeedRegistration =
    "токены доступны только после регистрации";
inline constexpr std::string_view kTokenRelayMissing = "релей не настроен";
inline constexpr uint64_t kMaxTokenBatch = 50;

// How many tokens one call asks for: 1 for 0, at most kMaxTokenBatch.
uint64_t token_batch_size(uint64_t count);

// The number of tokens stored (the batch size; a nonce already held counts without being
// stored twice), or the first failure: the lease's refusal, "locked" (also when the identity
// was locked or left while the requests ran), kTokensNeedRegistration for an account kind
// other than "open", "private" or "max", the proof inputs' refusal, kTokenRelayMissing, the
// debug text of a refused relay client, of a relay request's error or of a token error, or the
// store's error text. A failure stores nothing.
base::Result<uint64_t, std::string> acquire_anti_spam_tokens(AppState& state, uint64_t count);

}  // namespace app_lib
