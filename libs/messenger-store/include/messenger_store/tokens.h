// The pool of finalized blind anti-spam tokens (`anti_spam_tokens`), handed out oldest first.
// Calls run on the handle's thread; several connections may take from one pool at once.
#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_store {

struct AntiSpamToken {
  base::Bytes nonce;
  std::optional<base::Bytes> randomizer;
  base::Bytes sig;

  bool operator==(const AntiSpamToken&) const = default;
};

// Adds a token; one whose nonce is already in the pool is dropped and the call succeeds.
Result<void> add_anti_spam_token(EncryptedDb& db, base::ByteView nonce,
                                 std::optional<base::ByteView> randomizer, base::ByteView sig,
                                 int64_t created_at);
// Removes and answers the token with the smallest `created_at`, nothing when the pool is
// empty. A token is handed out only by the call whose delete removed it, so no two
// connections get the same one: outside a transaction the call takes the write lock for the
// select and the delete; inside the caller's it joins that one.
Result<std::optional<AntiSpamToken>> take_anti_spam_token(EncryptedDb& db);
Result<int64_t> anti_spam_token_count(EncryptedDb& db);

}  // namespace messenger_store
