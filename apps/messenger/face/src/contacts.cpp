// The core's own contacts (this profile's own identity, the keys a contact is named by,
// blocking, contact links, short cards and invite codes): each operation is the core's function
// of the same name.
#include "families.h"
#include "messenger_app/messaging/contact_trust.h"

namespace messenger_app::face {
namespace {

using messenger_relay_client::TransportConfig;
using messenger_store::EncryptedDb;

// Passes contact operations on to the messaging, invite, card and invite_code functions, and the
// ones that take a Worker to the core worker behind that handle. The class keeps no fields: what
// must last goes through the EncryptedDb given to the call, so one shared instance can serve any
// profile. Answers come back unchanged, in the error form of the function called, so a caller must
// expect a messaging::Result from some methods and a text error, an optional or a bool from
// others.
class CoreContacts final : public Contacts {
 public:
  messaging::Result<base::Bytes> ensure_device_identity(EncryptedDb& db) override {
    return messaging::ensure_device_identity(db);
  }
  messaging::Result<base::Bytes> ensure_request_identity_header(EncryptedDb& db) override {
    return messaging::ensure_request_identity_header(db);
  }

  // Failure and absence stay apart: check the Result first, then the optional inside it. A
  // successful call may still hold no value. The same holds for trust_before_block.
  messaging::Result<std::optional<std::string>> pinned_curve(EncryptedDb& db,
                                                             std::string_view contact_id) override {
    return messaging::pinned_curve(db, contact_id);
  }

  messaging::Result<void> set_contact_blocked(EncryptedDb& db, std::string_view contact_id,
                                              bool blocked) override {
    return messaging::set_contact_blocked(db, contact_id, blocked);
  }
  messaging::Result<std::optional<std::string>> trust_before_block(
      EncryptedDb& db, std::string_view contact_id) override {
    return messaging::trust_before_block(db, contact_id);
  }

  // Unlike the messaging calls above, the invite lookups have no error channel, so an empty answer
  // comes without a reason.
  std::optional<std::string> our_chain_id(EncryptedDb& db) override {
    return invite::our_chain_id(db);
  }
  std::optional<InviteAnchor> anchor_for_mailbox(EncryptedDb& db,
                                                 std::string_view mailbox) override {
    return invite::anchor_for_mailbox(db, mailbox);
  }
  base::Result<PinOutcome, std::string> pin_invited_identity(EncryptedDb& db,
                                                             std::string_view contact_id,
                                                             base::ByteView identity) override {
    return invite::pin_invited_identity(db, contact_id, identity);
  }
  bool remember_reply_mailbox(EncryptedDb& db, std::string_view contact_id,
                              std::string_view mailbox) override {
    return invite::remember_reply_mailbox(db, contact_id, mailbox);
  }

  std::optional<SenderToken> contact_card_sender_token(EncryptedDb& db) override {
    return card::contact_card_sender_token(db);
  }
  // Needs a SenderToken itself, while contact_card_sender_token returns an optional one: the
  // caller must have checked that a token exists before it publishes.
  base::Result<std::string, std::string> publish_sealed_card_swarm(
      std::span<const std::string> bases, const SealedCard& sealed,
      const TransportConfig& transport, const SenderToken& token) override {
    return card::publish_sealed_card_swarm(bases, sealed, transport, token);
  }
  base::Result<base::Bytes, std::string> resolve_card_link_swarm(
      std::span<const std::string> bases, std::string_view link,
      const TransportConfig& transport) override {
    return card::resolve_card_link_swarm(bases, link, transport);
  }

  // Both limits are passed on as given; ttl_secs counts seconds, so one day is 86400.
  base::Result<InviteStored, std::string> publish_invite_swarm(const MintedInvite& minted,
                                                               std::span<const std::string> bases,
                                                               const TransportConfig& transport,
                                                               uint64_t ttl_secs,
                                                               uint32_t uses) override {
    return invite_code::publish_invite_swarm(minted, bases, transport, ttl_secs, uses);
  }
  base::Result<base::Bytes, std::string> resolve_invite_swarm(
      std::string_view typed_code, std::span<const std::string> bases,
      const TransportConfig& transport) override {
    return invite_code::resolve_invite_swarm(typed_code, bases, transport);
  }

  // Returns nothing, as does decline_contact: the caller sees the outcome later, in the contact's
  // trust.
  void accept_contact(Worker& worker, std::string contact_id) override {
    core_worker(worker).accept_contact(std::move(contact_id));
  }
  void decline_contact(Worker& worker, std::string contact_id) override {
    core_worker(worker).decline_contact(std::move(contact_id));
  }
  // Taking a changed key can be turned down with a reason, so this one returns a receiver for the
  // reply; a caller that drops it loses that reason.
  Receiver<KeyAcceptanceReply> accept_changed_key(Worker& worker,
                                                  std::string contact_id) override {
    return core_worker(worker).accept_changed_key(std::move(contact_id));
  }
};

}  // namespace

// The function-local static is built on the first call, and the language makes that thread-safe,
// so use from other static initialisers does not depend on link order. Callers share the one
// object and must not delete it.
Contacts& core_contacts() {
  static CoreContacts family;
  return family;
}

}  // namespace messenger_app::face
