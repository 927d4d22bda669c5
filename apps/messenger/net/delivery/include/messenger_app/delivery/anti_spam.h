// The profile's pool of finished blind anti-spam tokens (table `anti_spam_tokens`): filled in
// batches by the acquiring command, spent one at a time, oldest batch first, by enqueues that
// a relay refused as unauthorized. A token is handed out only by the take whose delete removed
// it, so two connections never spend the same one. Errors are the store error's display text.
// Functions on the caller's store handle; its thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_relay_protocol/mailbox.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::anti_spam {

struct TokenTriple {
  base::Bytes nonce;
  std::optional<base::Bytes> randomizer;
  base::Bytes sig;
};

base::Result<uint64_t, std::string> held_count(messenger_store::EncryptedDb& db);
// Inserts in list order at `stored_at`, skipping nonces already held; stops at the first store
// error, keeping what was inserted before it. The count is the list's length.
base::Result<uint64_t, std::string> store_tokens(messenger_store::EncryptedDb& db,
                                                 std::span<const TokenTriple> tokens,
                                                 int64_t stored_at);
// The oldest token, removed from the pool; its randomizer only when exactly 32 bytes long.
base::Result<std::optional<messenger_relay_protocol::EnqueueToken>, std::string> take_enqueue_token(
    messenger_store::EncryptedDb& db);

}  // namespace messenger_app::anti_spam
