/*
 * Decides which sender chains a receive slot takes and which group messages may be opened from
 * them. Accepting a distribution passes key, signature, mailbox and owner checks before the slot
 * is touched, then holds it back as a checkpoint or installs it, saving the replaced generation
 * first. Verifying a message reads those same records and answers with the slot whose chain fits.
 * A refusal is a success, plain or with an empty optional; errors come from steps that failed. No
 * transaction is opened here, so the caller's must hold the writes together.
 */
#include "messenger_app/groups/chain_gates.h"

#include "base/utf8.h"
#include "json/codec.h"
#include "messenger_app/groups/group_state.h"
#include "messenger_app/groups/member_devices.h"
#include "messenger_app/groups/receive_slots.h"
#include "messenger_app/groups/roster_authorization.h"
#include "messenger_app/groups/signed_bytes.h"
#include "messenger_app/messaging/inner_payload.h"
#include "messenger_app/messaging/learnt_mailbox.h"
#include "messenger_crypto/identity_public_key.h"
#include "messenger_store/groups.h"
#include "messenger_store/kv.h"

namespace messenger_app::groups::v2 {

namespace {

using messenger_store::EncryptedDb;

// Keeps the slot's current binding and chain readable under its previous-generation slot.
messaging::Result<void> keep_previous_generation(EncryptedDb& db, std::string_view group_id,
                                                 std::string_view slot,
                                                 const ChainBinding& current) {
  auto chain = TRY(messenger_store::read_group_sender_chain(db, group_id, slot));
  // A binding without its chain could open nothing, so the previous-generation slot keeps what it
  // has.
  if (!chain) return base::ok();
  const std::string previous = previous_generation_slot(slot);
  TRY(put_binding(db, group_id, previous, current));
  TRY(messenger_store::put_group_sender_chain(db, group_id, previous, chain->chain_key.view(),
                                              chain->iteration));
  return base::ok();
}

messaging::Result<void> install(EncryptedDb& db, std::string_view origin, std::string_view slot,
                                const GroupDist& d) {
  // The sender named its mailbox under a key its session vouches for, as a card names it: a
  // member met first through the group (a request of theirs) is known by that mailbox.
  if (origin != kSelfDevices) TRY(messaging::learn_contact_mailbox(db, origin, d.sender_mailbox));
  // An empty value reads as no checkpoint, so nothing held back for the replaced chain outlives
  // it.
  TRY(messenger_store::put_blob(db, checkpoint_key(d.group_id, slot), {}));
  // Records who may replace this chain later: accept_distribution turns away any other origin for
  // the slot.
  TRY(messenger_store::put_blob(db, chain_owner_key(d.group_id, slot), base::as_bytes(origin)));
  TRY(put_binding(db, d.group_id, slot, d.binding));
  TRY(messenger_store::put_group_sender_chain(db, d.group_id, slot, d.chain_key.view(),
                                              d.iteration));
  return base::ok();
}

}  // namespace

messaging::Result<void> accept_distribution(EncryptedDb& db, std::string_view own_mailbox,
                                            std::string_view origin, const GroupDist& d) {
  const IdentityPublicKey& key = d.binding.identity;
  if (d.sender_mailbox == own_mailbox) {
    // The own mailbox is accepted from this account's devices alone, and this device's own key is
    // dropped even then, since its chain lives under the mailbox id and not in a receive slot.
    if (origin != kSelfDevices) return base::ok();
    if (TRY(own_identity(db)).public_key() == key) return base::ok();
  }
  // A binding proves itself and is kept only where the contact's own pin vouches for one of
  // its keys, so that learning it before the checks below trusts nothing the sender alone says.
  if (d.identity_binding) TRY(learn_identity_binding(db, origin, *d.identity_binding));
  if (!TRY(vouches_for(db, origin, key))) return base::ok();
  if (!messenger_crypto::verify_identity_signature(key.ed25519_b64, distribution_bytes(d).view(),
                                                   d.signature))
    return base::ok();
  if (!TRY(origin_owns_mailbox(db, own_mailbox, origin, d.sender_mailbox))) return base::ok();

  const std::string slot = receive_slot(d.sender_mailbox, key.ed25519_b64);
  auto owner = TRY(messenger_store::read_blob(db, chain_owner_key(d.group_id, slot)));
  if (owner && base::as_text(*owner) != origin) return base::ok();

  auto current = TRY(binding(db, d.group_id, slot));
  if (current && current->generation == d.binding.generation) {
    // When the binding is there but its chain row is gone, control falls through to install, which
    // fills the slot again.
    if (auto chain = TRY(messenger_store::read_group_sender_chain(db, d.group_id, slot))) {
      // A chain only steps forward, so with the stored one at 40 a copy at 25 or 40 offers nothing
      // new.
      if (int64_t(d.iteration) <= chain->iteration) return base::ok();
      // A copy further ahead is not installed, because the messages between the two iterations
      // could then no longer be read from the chain. It waits as the checkpoint, and the furthest
      // one wins: with 90 held, 70 is dropped and 120 takes its place.
      auto checkpoint = TRY(recovery_checkpoint(db, d.group_id, slot));
      if (checkpoint && checkpoint->iteration >= d.iteration &&
          checkpoint->binding.generation == d.binding.generation)
        return base::ok();
      TRY(messenger_store::put_blob(db, checkpoint_key(d.group_id, slot),
                                    base::as_bytes(wire_json::to_json(d))));
      return base::ok();
    }
  } else if (current) {
    // A late copy of the generation this slot replaced must not roll the slot back.
    auto previous = TRY(binding(db, d.group_id, previous_generation_slot(slot)));
    if (previous && previous->generation == d.binding.generation) return base::ok();
    // Must come before install, which overwrites the very binding and chain copied here.
    TRY(keep_previous_generation(db, d.group_id, slot, *current));
  }
  return install(db, origin, slot, d);
}

messaging::Result<std::optional<VerifiedSender>> verify_message(EncryptedDb& db,
                                                                const GroupMsg& message) {
  const std::optional<VerifiedSender> refused;
  if (message.version != 2) return refused;
  const std::string slot = receive_slot(message.sender_mailbox, message.signer);
  auto bound = TRY(binding(db, message.group_id, slot));
  if (!bound) return refused;
  std::string chain_slot = slot;
  // After a slot moved from generation A to B, a message still under A misses the current binding
  // and finds its own under the previous-generation slot. That slot id is then returned, so the
  // caller opens the message with the old chain.
  if (bound->generation != message.generation) {
    chain_slot = previous_generation_slot(slot);
    bound = TRY(binding(db, message.group_id, chain_slot));
    if (!bound || bound->generation != message.generation) return refused;
  }
  if (bound->identity.ed25519_b64 != message.signer) return refused;

  // The owner is read under the current slot even for an older generation, as
  // keep_previous_generation copies the binding and chain but no owner.
  auto owner = TRY(messenger_store::read_blob(db, chain_owner_key(message.group_id, slot)));
  if (!owner || !base::valid_utf8(base::as_text(*owner))) return refused;
  if (!TRY(roster_lists(db, message.group_id, message.sender_mailbox, bound->identity)))
    return refused;
  // Asked again for every message: having accepted the distribution earlier does not stand in for
  // the owner vouching for the key now.
  if (!TRY(vouches_for(db, base::as_text(*owner), bound->identity))) return refused;
  if (!messenger_crypto::verify_identity_signature(message.signer, signed_bytes(message),
                                                   message.signature))
    return refused;
  return std::optional<VerifiedSender>(VerifiedSender{chain_slot, std::move(bound->identity)});
}

}  // namespace messenger_app::groups::v2
