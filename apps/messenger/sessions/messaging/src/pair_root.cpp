/*
 * Keeps a secret root for each contact and derives from it the pair's mailboxes and their owner
 * tags. A root is made for sending or adopted from the contact; if both sides made one,
 * adopt_peer_pair_root picks a winner and keeps the loser for a limited time, since mail may still
 * arrive in its mailboxes. live_pair_roots returns the current root first and a live loser second,
 * and both the mailbox set and the sending plan depend on that order.
 */
#include "messenger_app/messaging/pair_root.h"

#include <algorithm>
#include <cstring>

#include "base/canonical.h"
#include "blake3/blake3.h"
#include "core_crypto/random.h"
#include "messenger_app/messaging/create_once.h"
#include "messenger_store/contact_keys.h"
#include "messenger_store/kv.h"

namespace messenger_app::messaging {

namespace mp = messenger_registration::mailbox_pair;

namespace {

// Part of the hashed input, so changing it changes every owner tag.
constexpr std::string_view kOwnerTagLabel = "tavrin-msg:pair-mailbox-owner:v1";
constexpr size_t kEpochLimitSize = 8;

// A blob of the wrong size is treated like a missing root.
std::optional<PairRoot> root_of(const std::optional<base::Bytes>& value) {
  if (!value || value->size() != PairRoot::kSize) return std::nullopt;
  return PairRoot::from(*value);
}

// The stored loser when it is live at `height`; unreadable or wrongly sized records are absent.
std::optional<PairRoot> live_loser(messenger_store::EncryptedDb& db, std::string_view contact_id,
                                   uint64_t height) {
  std::optional<PairRoot> loser =
      root_of(messenger_store::get_blob(db, pair_root_loser_key(contact_id)));
  if (!loser) return std::nullopt;
  std::optional<base::Bytes> until =
      messenger_store::get_blob(db, pair_root_loser_until_key(contact_id));
  if (!until || until->size() != kEpochLimitSize) return std::nullopt;
  // The limit is the last epoch in which the loser counts: with a limit of 8 it is live in epoch 8
  // and gone in epoch 9.
  if (mp::pair_epoch(height) > base::load_be64(until->data())) return std::nullopt;
  return loser;
}

}  // namespace

std::string pair_root_key(std::string_view contact_id) {
  return messenger_store::contact_key(messenger_store::kPairRootPrefix, contact_id);
}
std::string pair_root_loser_key(std::string_view contact_id) {
  return messenger_store::contact_key(messenger_store::kPairRootLoserPrefix, contact_id);
}
std::string pair_root_loser_until_key(std::string_view contact_id) {
  return messenger_store::contact_key(messenger_store::kPairRootLoserUntilPrefix, contact_id);
}
std::string pair_root_refusal_key(std::string_view contact_id) {
  return messenger_store::contact_key(messenger_store::kPairRootRefusedPrefix, contact_id);
}

std::optional<PairRoot> stored_pair_root(messenger_store::EncryptedDb& db,
                                         std::string_view contact_id) {
  return root_of(messenger_store::get_blob(db, pair_root_key(contact_id)));
}

Result<PairRoot> pair_root_for_sending(messenger_store::EncryptedDb& db,
                                       std::string_view contact_id) {
  const std::string key = pair_root_key(contact_id);
  auto read = [&]() -> Result<std::optional<PairRoot>> {
    // A read error is passed on, because taking it for a missing root would let `create` overwrite
    // a good one.
    return root_of(TRY(messenger_store::read_blob(db, key)));
  };
  auto create = [&]() -> Result<PairRoot> {
    PairRoot root;
    core_crypto::random::generate_random_bytes(root.span());
    // The root is stored before it is returned, so nothing is sent under a root that a restart
    // would lose.
    TRY(messenger_store::put_blob(db, key, root.view()));
    return root;
  };
  return create_once(db, read, create);
}

// Settles which root the pair uses once the contact's root is known. Without an own root, or with
// an equal one, there is no loser to keep; otherwise the winner, the loser and the loser's limit
// are stored together.
Result<PairRootAdoption> adopt_peer_pair_root(messenger_store::EncryptedDb& db,
                                              std::string_view contact_id,
                                              IdentityKeyView own_identity_key,
                                              IdentityKeyView contact_identity_key,
                                              const PairRoot& contact_root, uint64_t height) {
  std::optional<PairRoot> own = stored_pair_root(db, contact_id);
  if (!own) {
    TRY(messenger_store::put_blob(db, pair_root_key(contact_id), contact_root.view()));
    return PairRootAdoption::Adopted;
  }
  if (*own == contact_root) return PairRootAdoption::AlreadyShared;

  // The two sides compare the same keys from opposite ends and so reach the same root without
  // another exchange. If the own key starts with 0x10 and the contact's with 0x20, this side keeps
  // its root and the other side takes it over. Both views must hold 32 bytes.
  const bool own_wins = std::memcmp(own_identity_key.data(), contact_identity_key.data(), 32) <= 0;
  const PairRoot& winner = own_wins ? *own : contact_root;
  const PairRoot& loser = own_wins ? contact_root : *own;
  uint8_t until[kEpochLimitSize];
  // The loser outlives the current epoch by one: adopted in epoch 7, it gets the limit 8.
  base::store_be64(until, mp::pair_epoch(height) + 1);

  // One transaction: a lost root whose mailboxes still carry mail must not vanish half-way.
  JoinedTransaction tx = TRY(JoinedTransaction::begin(db));
  TRY(messenger_store::put_blob(db, pair_root_key(contact_id), winner.view()));
  TRY(messenger_store::put_blob(db, pair_root_loser_key(contact_id), loser.view()));
  TRY(messenger_store::put_blob(db, pair_root_loser_until_key(contact_id), until));
  TRY(tx.commit());
  return own_wins ? PairRootAdoption::KeptOwn : PairRootAdoption::TookPeer;
}

// Gives no root, the current one, or the current one and the loser. Without a current root a
// stored loser is ignored.
std::vector<PairRoot> live_pair_roots(messenger_store::EncryptedDb& db, std::string_view contact_id,
                                      uint64_t height) {
  std::vector<PairRoot> roots;
  std::optional<PairRoot> current = stored_pair_root(db, contact_id);
  if (!current) return roots;
  roots.push_back(std::move(*current));
  if (auto loser = live_loser(db, contact_id, height)) roots.push_back(std::move(*loser));
  return roots;
}

// Hashes the label, the root and the mailbox ID, so the same root and mailbox give the same tag
// each time.
base::Bytes pair_mailbox_owner_tag(const PairRoot& root, std::string_view mailbox_id) {
  base::CanonicalWriter input;
  input.raw(kOwnerTagLabel).bytes(root.view()).text(mailbox_id);
  blake3::Digest tag = blake3::hash(input.view());
  base::Bytes out(tag.begin(), tag.end());
  // The input buffer contains the root, so it is taken back from the writer and wiped once the
  // hash is done.
  base::Bytes material = input.take();
  base::wipe(material.data(), material.size());
  return out;
}

std::vector<PairMailboxEntry> pair_mailbox_set(messenger_store::EncryptedDb& db,
                                               std::string_view contact_id, uint64_t height) {
  std::vector<PairMailboxEntry> entries;
  const std::vector<PairRoot> roots = live_pair_roots(db, contact_id, height);
  for (size_t i = 0; i < roots.size(); ++i) {
    const mp::PairKey key = mp::pair_key(roots[i].view());
    std::vector<std::string> candidates = mp::listen_mailboxes(key, height);
    // Only the current root also gets the mailbox of the next epoch, so that it is in the set
    // before the epoch turns. The loser gets just its listening mailboxes.
    if (i == 0) candidates.push_back(mp::pair_mailbox(key, mp::pair_epoch(height) + 1));
    for (std::string& mailbox : candidates) {
      const bool listed = std::any_of(entries.begin(), entries.end(), [&](const auto& entry) {
        return entry.mailbox_id == mailbox;
      });
      // The first entry for a mailbox stays, so one reached from both roots carries the current
      // root's tag.
      if (listed) continue;
      // The tag is computed before the next line moves the mailbox string away.
      base::Bytes tag = pair_mailbox_owner_tag(roots[i], mailbox);
      entries.push_back({std::move(mailbox), std::move(tag)});
    }
  }
  return entries;
}

std::vector<PairMailboxEntry> pair_mailbox_registrations(messenger_store::EncryptedDb& db,
                                                         std::string_view contact_id,
                                                         uint64_t height) {
  // Registration uses the full set as it is, so a change to pair_mailbox_set also changes what
  // gets registered.
  return pair_mailbox_set(db, contact_id, height);
}

// The number of live roots picks the plan. The contact's identity key is used only when there is
// no root yet.
mp::MailboxPlan mailbox_plan_for_contact(messenger_store::EncryptedDb& db,
                                         std::string_view contact_id,
                                         IdentityKeyView contact_identity_key, uint64_t height) {
  const std::vector<PairRoot> roots = live_pair_roots(db, contact_id, height);
  switch (roots.size()) {
    case 0:
      return mp::MailboxPlan::first_contact(contact_identity_key);
    case 1:
      return mp::MailboxPlan::for_pair(roots[0].view(), height);
    default:
      // Reached with exactly two roots, as live_pair_roots returns no more; the current one goes
      // first.
      return mp::MailboxPlan::for_pair_during_race(roots[0].view(), roots[1].view(), height);
  }
}

bool pair_mailbox_registered(messenger_store::EncryptedDb& db, std::string_view mailbox_id) {
  std::optional<base::Bytes> mark =
      messenger_store::get_blob(db, pair_mailbox_registered_key(mailbox_id));
  // An empty mark means not registered, which is how forget_pair_mailbox_registration clears it.
  return mark && !mark->empty();
}

// Empties the registered mark and records kPairMailboxNotFound as the refusal. Failed writes are
// ignored, so the caller does not learn whether the mark was cleared.
void forget_pair_mailbox_registration(messenger_store::EncryptedDb& db,
                                      std::string_view mailbox_id) {
  (void)messenger_store::put_blob(db, pair_mailbox_registered_key(mailbox_id), {});
  (void)messenger_store::put_blob(db, pair_mailbox_refusal_key(mailbox_id),
                                  base::as_bytes(kPairMailboxNotFound));
}

}  // namespace messenger_app::messaging
