/*
 * Keeps the profile's stock of enqueue tokens in the store: counts them, adds a batch, and takes
 * one in the form an enqueue request carries. Store failures come back as display text, apart from
 * an empty stock, which is a success.
 */
#include "messenger_app/delivery/anti_spam.h"

#include <algorithm>

#include "messenger_store/store_error.h"
#include "messenger_store/tokens.h"

namespace messenger_app::anti_spam {

namespace proto = messenger_relay_protocol;

base::Result<uint64_t, std::string> held_count(messenger_store::EncryptedDb& db) {
  auto count = messenger_store::anti_spam_token_count(db);
  if (!count.has_value()) return base::fail(messenger_store::display(count.error()));
  // A negative count becomes 0 first, since the cast alone would turn -1 into
  // 18446744073709551615.
  return uint64_t(std::max<int64_t>(*count, 0));
}

base::Result<uint64_t, std::string> store_tokens(messenger_store::EncryptedDb& db,
                                                 std::span<const TokenTriple> tokens,
                                                 int64_t stored_at) {
  for (const auto& token : tokens) {
    std::optional<base::ByteView> randomizer;
    if (token.randomizer) randomizer = *token.randomizer;
    auto added =
        messenger_store::add_anti_spam_token(db, token.nonce, randomizer, token.sig, stored_at);
    // The first failure ends the batch: when the third of five tokens fails, the first two are not
    // taken back here.
    if (!added.has_value()) return base::fail(messenger_store::display(added.error()));
  }
  return uint64_t(tokens.size());
}

base::Result<std::optional<proto::EnqueueToken>, std::string> take_enqueue_token(
    messenger_store::EncryptedDb& db) {
  auto taken = messenger_store::take_anti_spam_token(db);
  if (!taken.has_value()) return base::fail(messenger_store::display(taken.error()));
  if (!*taken) return std::optional<proto::EnqueueToken>();
  auto& stored = **taken;
  proto::EnqueueToken token{
      .nonce = std::move(stored.nonce), .randomizer = {}, .sig = std::move(stored.sig)};
  // The copy writes into the value emplace() made without growing it, so the length is checked
  // first; with another length the token goes out without a randomizer.
  if (stored.randomizer && stored.randomizer->size() == 32) {
    token.randomizer.emplace();
    std::copy(stored.randomizer->begin(), stored.randomizer->end(), token.randomizer->begin());
  }
  return std::optional(std::move(token));
}

}  // namespace messenger_app::anti_spam
