/*
 * Keeps this account's own sending chain for a group and packs it for the other members.
 * own_distribution asks ensure_my_send_chain for the chain, which calls rekey_self when none is
 * usable, then reads the binding stored with it and signs both into a payload. Chain and binding
 * are filed under the own mailbox as their slot and belong together: the binding names the
 * identity and the generation that go with the chain.
 */
#include "messenger_app/groups/sender_chains.h"

#include <algorithm>
#include <optional>

#include "core_crypto/random.h"
#include "messenger_app/groups/group_state.h"
#include "messenger_app/groups/identity_binding.h"
#include "messenger_app/groups/receive_slots.h"
#include "messenger_app/groups/roster_authorization.h"
#include "messenger_app/groups/signed_bytes.h"
#include "messenger_store/groups.h"
#include "messenger_store/kv.h"

namespace messenger_app::groups::v2 {

namespace {

using messaging::MessagingError;
using messenger_store::EncryptedDb;
namespace gsk = core_crypto::group_sender_key;

constexpr std::string_view kRekeyPending = "1";

// The stored chain as a sender chain; nothing when absent or its key is not 32 bytes.
std::optional<gsk::SenderChain> usable(
    const std::optional<messenger_store::GroupSenderChain>& row) {
  if (!row || row->chain_key.size() != gsk::kKeySize) return std::nullopt;
  gsk::SenderChain chain{.iteration = uint32_t(row->iteration)};
  std::copy_n(row->chain_key.data(), gsk::kKeySize, chain.chain_key.span().begin());
  return chain;
}

}  // namespace

// Replaces binding and chain together and raises the pending flag. It opens no transaction itself;
// ensure_my_send_chain wraps it in one, so that a failed write cannot leave a new binding beside
// an old chain.
messaging::Result<void> rekey_self(EncryptedDb& db, std::string_view group_id,
                                   std::string_view own_mailbox) {
  const messenger_crypto::DeviceIdentity device =
      TRY(own_group_identity(db, group_id, own_mailbox));
  ChainBinding fresh{.identity = device.public_key()};
  core_crypto::random::generate_random_bytes(fresh.generation);
  TRY(put_binding(db, group_id, own_mailbox, fresh));
  const gsk::SenderChain chain = gsk::SenderChain::generate();
  TRY(messenger_store::put_group_sender_chain(db, group_id, own_mailbox, chain.chain_key.view(),
                                              chain.iteration));
  TRY(messenger_store::put_blob(db, keys::rekey_pending(group_id), base::as_bytes(kRekeyPending)));
  return base::ok();
}

messaging::Result<gsk::SenderChain> ensure_my_send_chain(EncryptedDb& db, std::string_view group_id,
                                                         std::string_view own_mailbox) {
  // Both halves are needed: a chain without a binding, or a binding whose chain is absent or has a
  // key of the wrong length, leads to a fresh pair.
  if (TRY(binding(db, group_id, own_mailbox))) {
    auto stored = TRY(messenger_store::read_group_sender_chain(db, group_id, own_mailbox));
    if (auto chain = usable(stored)) return std::move(*chain);
  }
  messenger_store::TxScope tx = TRY(db.immediate_tx());
  TRY(rekey_self(db, group_id, own_mailbox));
  TRY(tx.commit());
  auto stored = TRY(messenger_store::read_group_sender_chain(db, group_id, own_mailbox));
  if (!stored) return base::fail(MessagingError::Kind::Store);
  auto chain = usable(stored);
  if (!chain) return base::fail(MessagingError::Kind::Crypto);
  return std::move(*chain);
}

messaging::Result<OwnDistribution> own_distribution(EncryptedDb& db, std::string_view group_id,
                                                    std::string_view own_mailbox) {
  gsk::SenderChain chain = TRY(ensure_my_send_chain(db, group_id, own_mailbox));
  auto bound = TRY(binding(db, group_id, own_mailbox));
  if (!bound) return base::fail(MessagingError::Kind::Crypto);
  // The signing device must be the one the binding names, which need not be the primary identity.
  const messenger_crypto::DeviceIdentity own = TRY(own_identity_bound(db, bound->identity));
  // Members who know this account by its other identity read the chain through the binding.
  base::SecretBytes payload =
      signed_group_distribution_plaintext(group_id, own_mailbox, chain.chain_key, chain.iteration,
                                          *bound, own, TRY(own_identity_binding(db)));
  // The chain and the binding are moved out only here, after the payload has been built from them.
  return OwnDistribution{std::move(chain), std::move(*bound), std::move(payload)};
}

}  // namespace messenger_app::groups::v2
