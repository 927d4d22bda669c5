// Families that hand every operation to the family of another session, named anew at each call,
// for a test's session that changes a few operations of a family and keeps the rest: it derives
// from the forwarding family and overrides those. Used by one thread at a time.
#pragma once

#include <functional>
#include <utility>

#include "messenger_app/face/session.h"

namespace messenger_app::face::testing {

class ForwardingTexts : public Texts {
 public:
  explicit ForwardingTexts(std::function<Texts&()> over) : over_(std::move(over)) {}

  messaging::Result<std::vector<messenger_store::ChatThreadRow>> visible_chat_threads(
      messenger_store::EncryptedDb& db) override {
    return over_().visible_chat_threads(db);
  }
  messaging::Result<uint64_t> mirror_contact_trust_to_threads(
      messenger_store::EncryptedDb& db, std::string_view contact_id,
      std::string_view trust_state) override {
    return over_().mirror_contact_trust_to_threads(db, contact_id, trust_state);
  }
  std::map<std::string, std::string> outgoing_reasons(
      messenger_store::EncryptedDb& db, std::span<const std::string> message_ids) override {
    return over_().outgoing_reasons(db, message_ids);
  }
  std::optional<std::string> last_failed_attachment_row(messenger_store::EncryptedDb& db,
                                                        const messaging::HistoryKey& history_key,
                                                        std::string_view chat_id) override {
    return over_().last_failed_attachment_row(db, history_key, chat_id);
  }
  MediaResult<Preview> inline_preview(const MediaKey* key,
                                      const std::filesystem::path& media_file) override {
    return over_().inline_preview(key, media_file);
  }
  MediaResult<void> export_media_file(const MediaKey& key, const std::filesystem::path& media_file,
                                      const std::filesystem::path& destination) override {
    return over_().export_media_file(key, media_file, destination);
  }
  MediaResult<void> export_media_to_open_document(const MediaKey& key,
                                                  const std::filesystem::path& media_file,
                                                  base::UniqueFd document) override {
    return over_().export_media_to_open_document(key, media_file, std::move(document));
  }
  messaging::Result<messaging::ChatStatus> send_or_wait(
      messenger_store::EncryptedDb& db, const messaging::HistoryKey& history_key,
      const messenger_relay_client::TransportConfig& transport, const SendJob& job) override {
    return over_().send_or_wait(db, history_key, transport, job);
  }
  messaging::Result<size_t> poll_account_and_route(
      messenger_store::EncryptedDb& db, const messaging::HistoryKey& history_key,
      const messenger_relay_client::TransportConfig& transport) override {
    return over_().poll_account_and_route(db, history_key, transport);
  }
  messaging::Result<void> cached_publish(messenger_store::EncryptedDb& db,
                                         const messenger_relay_client::TransportConfig& transport,
                                         std::string_view mailbox) override {
    return over_().cached_publish(db, transport, mailbox);
  }
  messaging::Result<void> mark_bundle_replacement_pending(
      messenger_store::EncryptedDb& db) override {
    return over_().mark_bundle_replacement_pending(db);
  }
  messaging::Result<void> accept_changed_identity(
      messenger_store::EncryptedDb& db, std::string_view contact_id,
      const messaging::NoteKeyChanged& note_key_changed) override {
    return over_().accept_changed_identity(db, contact_id, note_key_changed);
  }
  WipeReply wipe_store(messenger_store::EncryptedDb& db, WipeChoice choice) override {
    return over_().wipe_store(db, std::move(choice));
  }
  void remember_contact_relay(messenger_store::EncryptedDb& db, std::string_view contact_id,
                              std::string_view base) override {
    return over_().remember_contact_relay(db, contact_id, base);
  }
  void note_own_relay_move(messenger_store::EncryptedDb& db, std::string_view previous,
                           std::string_view next, int64_t now) override {
    return over_().note_own_relay_move(db, previous, next, now);
  }
  std::vector<std::string> contacts_not_told_of_moves(messenger_store::EncryptedDb& db,
                                                      std::string_view own_mailbox) override {
    return over_().contacts_not_told_of_moves(db, own_mailbox);
  }
  base::Result<void, Error> send(messenger_store::EncryptedDb& db, Worker& worker,
                                 const RelayTarget& network, std::string_view chat_id,
                                 std::string_view text) override {
    return over_().send(db, worker, network, chat_id, text);
  }
  base::Result<void, Error> retry(messenger_store::EncryptedDb& db, Worker& worker,
                                  const RelayTarget& network, std::string_view chat_id,
                                  std::string_view message_id) override {
    return over_().retry(db, worker, network, chat_id, message_id);
  }
  base::Result<void, Error> send_staged_file(messenger_store::EncryptedDb& db,
                                             const messaging::HistoryKey* history_key,
                                             Worker& worker, const RelayTarget& network,
                                             std::string_view chat_id, OutgoingFile file,
                                             bool retry) override {
    return over_().send_staged_file(db, history_key, worker, network, chat_id, std::move(file),
                                    retry);
  }
  void record_unstaged_file(messenger_store::EncryptedDb& db,
                            const messaging::HistoryKey* history_key, Worker& worker,
                            std::string_view chat_id,
                            const messaging::picked_content::Description& shown,
                            bool retry) override {
    over_().record_unstaged_file(db, history_key, worker, chat_id, shown, retry);
  }
  void publish(Worker& worker, const RelayTarget& target, std::string own_mailbox) override {
    return over_().publish(worker, target, std::move(own_mailbox));
  }
  Refusal send_msg(Worker& worker, const RelayTarget& target, std::string_view contact_id,
                   std::string_view contact_mailbox, std::string_view sender_id,
                   std::string_view chat_id, std::string_view message_id,
                   std::string_view text) override {
    return over_().send_msg(worker, target, contact_id, contact_mailbox, sender_id, chat_id,
                            message_id, text);
  }
  Refusal send_file(Worker& worker, const RelayTarget& target, std::string_view contact_id,
                    std::string_view contact_mailbox, std::string_view sender_id,
                    std::string_view chat_id, std::string_view message_id,
                    OutgoingFile file) override {
    return over_().send_file(worker, target, contact_id, contact_mailbox, sender_id, chat_id,
                             message_id, std::move(file));
  }
  Refusal retry_msg(Worker& worker, const RelayTarget& target, std::string_view contact_id,
                    std::string_view contact_mailbox, std::string_view sender_id,
                    std::string_view chat_id, std::string_view message_id) override {
    return over_().retry_msg(worker, target, contact_id, contact_mailbox, sender_id, chat_id,
                             message_id);
  }
  base::Result<Deletion, std::string_view> delete_msg(Worker& worker,
                                                      std::string_view message_id) override {
    return over_().delete_msg(worker, message_id);
  }
  Refusal record_refused_send(Worker& worker, std::string_view chat_id, std::string_view message_id,
                              std::string_view text) override {
    return over_().record_refused_send(worker, chat_id, message_id, text);
  }
  Refusal record_refused_file(Worker& worker, std::string_view chat_id, std::string_view message_id,
                              const messaging::picked_content::Description& attachment) override {
    return over_().record_refused_file(worker, chat_id, message_id, attachment);
  }
  void network_seen(Worker& worker, bool online, const RelayTarget& target) override {
    return over_().network_seen(worker, online, target);
  }
  void resume_pending_sends(Worker& worker, const RelayTarget& target) override {
    return over_().resume_pending_sends(worker, target);
  }
  void sync(Worker& worker, const RelayTarget& target, std::string chat_id) override {
    return over_().sync(worker, target, std::move(chat_id));
  }
  void sync_all(Worker& worker, const RelayTarget& target) override {
    return over_().sync_all(worker, target);
  }
  void call_send(Worker& worker, const RelayTarget& target, std::string contact_id,
                 std::string chat_id, std::string contact_mailbox, std::string own_mailbox,
                 std::string payload) override {
    return over_().call_send(worker, target, std::move(contact_id), std::move(chat_id),
                             std::move(contact_mailbox), std::move(own_mailbox),
                             std::move(payload));
  }
  void cover_ping(Worker& worker, const RelayTarget& target, std::string own_mailbox) override {
    return over_().cover_ping(worker, target, std::move(own_mailbox));
  }

 private:
  std::function<Texts&()> over_;
};

class ForwardingRelays : public Relays {
 public:
  explicit ForwardingRelays(std::function<Relays&()> over) : over_(std::move(over)) {}

  base::Result<messenger_relay_client::RelayClient, messenger_relay_client::RelayConnectRefused>
  relay_client(std::string_view base,
               const messenger_relay_client::TransportConfig& transport) override {
    return over_().relay_client(base, transport);
  }
  std::optional<std::vector<std::string>> swarm_bases(messenger_store::EncryptedDb& db,
                                                      std::string_view mailbox,
                                                      bool onion) override {
    return over_().swarm_bases(db, mailbox, onion);
  }
  std::vector<std::pair<std::string, std::string>> swarm_labeled(messenger_store::EncryptedDb& db,
                                                                 std::string_view mailbox,
                                                                 bool onion) override {
    return over_().swarm_labeled(db, mailbox, onion);
  }
  std::optional<std::string> self_host_relay_in_use(messenger_store::EncryptedDb& db,
                                                    std::string_view mailbox, bool onion,
                                                    int64_t now) override {
    return over_().self_host_relay_in_use(db, mailbox, onion, now);
  }
  std::vector<std::string> relay_list_bridges(messenger_store::EncryptedDb& db) override {
    return over_().relay_list_bridges(db);
  }
  bool has_onion_endpoint(messenger_store::EncryptedDb& db) override {
    return over_().has_onion_endpoint(db);
  }
  void remember_profile_pins(messenger_store::EncryptedDb& db) override {
    return over_().remember_profile_pins(db);
  }
  std::optional<messenger_relay_client::RelayTlsPin> relay_pin_for_base(
      std::string_view base) override {
    return over_().relay_pin_for_base(base);
  }
  messaging::Result<void> pin_root_pubkey(messenger_store::EncryptedDb& db,
                                          const Ed25519Key& key) override {
    return over_().pin_root_pubkey(db, key);
  }
  std::optional<Ed25519Key> pinned_root(messenger_store::EncryptedDb& db) override {
    return over_().pinned_root(db);
  }
  messaging::Result<void> reset_relay_list(messenger_store::EncryptedDb& db) override {
    return over_().reset_relay_list(db);
  }
  uint64_t stored_list_epoch(messenger_store::EncryptedDb& db) override {
    return over_().stored_list_epoch(db);
  }
  uint32_t stored_list_version(messenger_store::EncryptedDb& db) override {
    return over_().stored_list_version(db);
  }
  std::optional<std::string> stored_relay_list(messenger_store::EncryptedDb& db) override {
    return over_().stored_relay_list(db);
  }
  messaging::Result<void> store_chain_swarm(messenger_store::EncryptedDb& db,
                                            const ChainSwarm& swarm) override {
    return over_().store_chain_swarm(db, swarm);
  }
  std::optional<ChainSwarm> stored_chain_swarm(messenger_store::EncryptedDb& db,
                                               int64_t now) override {
    return over_().stored_chain_swarm(db, now);
  }
  messaging::Result<void> store_bootstrap_anchor_swarm(messenger_store::EncryptedDb& db,
                                                       const BootstrapAnchorSwarm& swarm) override {
    return over_().store_bootstrap_anchor_swarm(db, swarm);
  }
  std::optional<BootstrapAnchorSwarm> stored_bootstrap_anchor_swarm(
      messenger_store::EncryptedDb& db, int64_t now) override {
    return over_().stored_bootstrap_anchor_swarm(db, now);
  }
  void clear_bootstrap_anchor_swarm(messenger_store::EncryptedDb& db) override {
    return over_().clear_bootstrap_anchor_swarm(db);
  }
  SyncOutcome ingest_relay_list(messenger_store::EncryptedDb& db, base::ByteView body,
                                const RelaySettings& settings, int64_t now) override {
    return over_().ingest_relay_list(db, std::move(body), settings, now);
  }
  SyncOutcome last_sync(messenger_store::EncryptedDb& db) override { return over_().last_sync(db); }
  std::map<std::string, uint64_t> stored_sync_counts(messenger_store::EncryptedDb& db) override {
    return over_().stored_sync_counts(db);
  }
  void record_sync(messenger_store::EncryptedDb& db, SyncOutcome outcome) override {
    return over_().record_sync(db, std::move(outcome));
  }
  void record_registry_unreachable(messenger_store::EncryptedDb& db) override {
    return over_().record_registry_unreachable(db);
  }
  SyncOutcome record_no_chain_relays_yet(messenger_store::EncryptedDb& db) override {
    return over_().record_no_chain_relays_yet(db);
  }
  SyncOutcome record_chain_roster_outcome(messenger_store::EncryptedDb& db, bool ok) override {
    return over_().record_chain_roster_outcome(db, ok);
  }
  std::vector<std::string> swarm_for(messenger_store::EncryptedDb& db, std::string_view mailbox,
                                     const RelaySettings& settings, int64_t now) override {
    return over_().swarm_for(db, mailbox, settings, now);
  }
  std::vector<std::string> verified_pool_to_probe(messenger_store::EncryptedDb& db,
                                                  const RelaySettings& settings,
                                                  int64_t now) override {
    return over_().verified_pool_to_probe(db, settings, now);
  }
  ConnectionStatus connection_status(messenger_store::EncryptedDb& db,
                                     const RelaySettings& settings, int64_t now,
                                     const std::set<std::string>& reachable) override {
    return over_().connection_status(db, settings, now, reachable);
  }
  Diagnostics diagnostics(messenger_store::EncryptedDb& db, const RelaySettings& settings,
                          const ConnectionStatus& status) override {
    return over_().diagnostics(db, settings, status);
  }
  std::optional<std::string> self_host_relay(messenger_store::EncryptedDb& db) override {
    return over_().self_host_relay(db);
  }
  base::Result<void, std::string> set_self_host_relay(messenger_store::EncryptedDb& db,
                                                      std::string_view base) override {
    return over_().set_self_host_relay(db, base);
  }
  messaging::Result<void> record_personal_relay_invite(messenger_store::EncryptedDb& db,
                                                       std::string_view relay_base,
                                                       std::string_view token) override {
    return over_().record_personal_relay_invite(db, relay_base, token);
  }
  bool personal_relay_invite_needs_renewal(messenger_store::EncryptedDb& db) override {
    return over_().personal_relay_invite_needs_renewal(db);
  }
  SendPath send_path(messenger_store::EncryptedDb& db, std::string_view mailbox,
                     bool onion) override {
    return over_().send_path(db, mailbox, onion);
  }
  base::Result<uint64_t, std::string> anti_spam_token_count(
      messenger_store::EncryptedDb& db) override {
    return over_().anti_spam_token_count(db);
  }
  base::Result<uint64_t, std::string> store_anti_spam_tokens(messenger_store::EncryptedDb& db,
                                                             std::span<const TokenTriple> tokens,
                                                             int64_t stored_at) override {
    return over_().store_anti_spam_tokens(db, tokens, stored_at);
  }
  base::Result<std::optional<messenger_relay_protocol::EnqueueToken>, std::string>
  take_anti_spam_token(messenger_store::EncryptedDb& db) override {
    return over_().take_anti_spam_token(db);
  }
  base::Result<std::vector<StakeSubmission>, std::string> stake_journal(
      messenger_store::EncryptedDb& db) override {
    return over_().stake_journal(db);
  }
  base::Result<void, std::string> record_stake_submission(messenger_store::EncryptedDb& db,
                                                          StakeSubmission submission) override {
    return over_().record_stake_submission(db, std::move(submission));
  }
  void settle_stake_submission(messenger_store::EncryptedDb& db,
                               const std::vector<std::string>& txids, std::string_view state,
                               std::string_view detail) override {
    return over_().settle_stake_submission(db, txids, state, detail);
  }

 private:
  std::function<Relays&()> over_;
};

class ForwardingContacts : public Contacts {
 public:
  explicit ForwardingContacts(std::function<Contacts&()> over) : over_(std::move(over)) {}

  messaging::Result<base::Bytes> ensure_device_identity(messenger_store::EncryptedDb& db) override {
    return over_().ensure_device_identity(db);
  }
  messaging::Result<base::Bytes> ensure_request_identity_header(
      messenger_store::EncryptedDb& db) override {
    return over_().ensure_request_identity_header(db);
  }
  std::string own_mailbox(messenger_store::EncryptedDb& db) override {
    return over_().own_mailbox(db);
  }
  base::Result<void, ContactsError> remember_own_mailbox(messenger_store::EncryptedDb& db,
                                                         std::string_view mailbox) override {
    return over_().remember_own_mailbox(db, mailbox);
  }
  OwnProfile own_profile(messenger_store::EncryptedDb& db) override {
    return over_().own_profile(db);
  }
  base::Result<void, Error> set_own_profile(messenger_store::EncryptedDb& db,
                                            const OwnProfile& card) override {
    return over_().set_own_profile(db, card);
  }
  base::Result<std::vector<ContactRow>, Error> contact_rows(
      messenger_store::EncryptedDb& db) override {
    return over_().contact_rows(db);
  }
  base::Result<std::optional<std::string>, Error> contact_trust(
      messenger_store::EncryptedDb& db, std::string_view contact_id) override {
    return over_().contact_trust(db, contact_id);
  }
  base::Result<void, Error> set_contact_alias(messenger_store::EncryptedDb& db,
                                              std::string_view contact_id,
                                              std::string_view alias) override {
    return over_().set_contact_alias(db, contact_id, alias);
  }
  ContactCard contact_card(messenger_store::EncryptedDb& db, std::string_view contact_id) override {
    return over_().contact_card(db, contact_id);
  }
  void set_contact_card(messenger_store::EncryptedDb& db, std::string_view contact_id,
                        const ContactCard& card) override {
    over_().set_contact_card(db, contact_id, card);
  }
  base::Result<std::optional<SafetyNumber>, Error> safety_number(
      messenger_store::EncryptedDb& db, std::string_view contact_id) override {
    return over_().safety_number(db, contact_id);
  }
  base::Result<void, Error> mark_verified(messenger_store::EncryptedDb& db,
                                          std::string_view contact_id) override {
    return over_().mark_verified(db, contact_id);
  }
  messaging::Result<std::optional<std::string>> pinned_curve(messenger_store::EncryptedDb& db,
                                                             std::string_view contact_id) override {
    return over_().pinned_curve(db, contact_id);
  }
  messaging::Result<void> set_contact_blocked(messenger_store::EncryptedDb& db,
                                              std::string_view contact_id, bool blocked) override {
    return over_().set_contact_blocked(db, contact_id, blocked);
  }
  messaging::Result<std::optional<std::string>> trust_before_block(
      messenger_store::EncryptedDb& db, std::string_view contact_id) override {
    return over_().trust_before_block(db, contact_id);
  }
  std::optional<std::string> our_chain_id(messenger_store::EncryptedDb& db) override {
    return over_().our_chain_id(db);
  }
  std::optional<InviteAnchor> anchor_for_mailbox(messenger_store::EncryptedDb& db,
                                                 std::string_view mailbox) override {
    return over_().anchor_for_mailbox(db, mailbox);
  }
  base::Result<PinOutcome, std::string> pin_invited_identity(messenger_store::EncryptedDb& db,
                                                             std::string_view contact_id,
                                                             base::ByteView identity) override {
    return over_().pin_invited_identity(db, contact_id, std::move(identity));
  }
  bool remember_reply_mailbox(messenger_store::EncryptedDb& db, std::string_view contact_id,
                              std::string_view mailbox) override {
    return over_().remember_reply_mailbox(db, contact_id, mailbox);
  }
  std::optional<SenderToken> contact_card_sender_token(messenger_store::EncryptedDb& db) override {
    return over_().contact_card_sender_token(db);
  }
  base::Result<std::string, std::string> publish_sealed_card_swarm(
      std::span<const std::string> bases, const SealedCard& card,
      const messenger_relay_client::TransportConfig& transport, const SenderToken& token) override {
    return over_().publish_sealed_card_swarm(bases, card, transport, token);
  }
  base::Result<base::Bytes, std::string> resolve_card_link_swarm(
      std::span<const std::string> bases, std::string_view link,
      const messenger_relay_client::TransportConfig& transport) override {
    return over_().resolve_card_link_swarm(bases, link, transport);
  }
  base::Result<InviteStored, std::string> publish_invite_swarm(
      const MintedInvite& invite, std::span<const std::string> bases,
      const messenger_relay_client::TransportConfig& transport, uint64_t ttl_secs,
      uint32_t uses) override {
    return over_().publish_invite_swarm(invite, bases, transport, ttl_secs, uses);
  }
  base::Result<base::Bytes, std::string> resolve_invite_swarm(
      std::string_view typed_code, std::span<const std::string> bases,
      const messenger_relay_client::TransportConfig& transport) override {
    return over_().resolve_invite_swarm(typed_code, bases, transport);
  }
  void accept_contact(Worker& worker, std::string contact_id) override {
    return over_().accept_contact(worker, std::move(contact_id));
  }
  void decline_contact(Worker& worker, std::string contact_id) override {
    return over_().decline_contact(worker, std::move(contact_id));
  }
  Receiver<KeyAcceptanceReply> accept_changed_key(Worker& worker, std::string contact_id) override {
    return over_().accept_changed_key(worker, std::move(contact_id));
  }

 private:
  std::function<Contacts&()> over_;
};

class ForwardingGroups : public Groups {
 public:
  explicit ForwardingGroups(std::function<Groups&()> over) : over_(std::move(over)) {}

  bool has_left(messenger_store::EncryptedDb& db, std::string_view group_id) override {
    return over_().has_left(db, group_id);
  }
  bool removal_pending(messenger_store::EncryptedDb& db, std::string_view group_id) override {
    return over_().removal_pending(db, group_id);
  }
  std::vector<std::string> former_members(messenger_store::EncryptedDb& db,
                                          std::string_view group_id) override {
    return over_().former_members(db, group_id);
  }
  std::optional<std::string> member_contact_by_key(messenger_store::EncryptedDb& db,
                                                   std::string_view group_id,
                                                   std::string_view mailbox) override {
    return over_().member_contact_by_key(db, group_id, mailbox);
  }
  base::Result<void, Error> edit(messenger_store::EncryptedDb& db, std::string_view group_id,
                                 std::string_view own_mailbox, const GroupEdit& edit) override {
    return over_().edit(db, group_id, own_mailbox, edit);
  }
  base::Result<bool, Error> request_removal(messenger_store::EncryptedDb& db,
                                            std::string_view group_id, std::string_view own_mailbox,
                                            std::string_view member_id) override {
    return over_().request_removal(db, group_id, own_mailbox, member_id);
  }
  base::Result<void, Error> leave(messenger_store::EncryptedDb& db, std::string_view group_id,
                                  std::string_view own_mailbox) override {
    return over_().leave(db, group_id, own_mailbox);
  }
  std::vector<GroupInviteOffer> pending_invites(messenger_store::EncryptedDb& db) override {
    return over_().pending_invites(db);
  }
  base::Result<bool, Error> accept_invite(messenger_store::EncryptedDb& db,
                                          std::string_view group_id,
                                          std::string_view own_mailbox) override {
    return over_().accept_invite(db, group_id, own_mailbox);
  }
  base::Result<void, Error> decline_invite(messenger_store::EncryptedDb& db,
                                           std::string_view group_id) override {
    return over_().decline_invite(db, group_id);
  }
  std::optional<std::string> relay_endpoint(messenger_store::EncryptedDb& db,
                                            std::string_view group_id) override {
    return over_().relay_endpoint(db, group_id);
  }
  base::Result<base::Bytes, Error> pin_relay(messenger_store::EncryptedDb& db,
                                             std::string_view group_id, base::ByteView relay_pubkey,
                                             std::vector<std::string> endpoints) override {
    return over_().pin_relay(db, group_id, std::move(relay_pubkey), std::move(endpoints));
  }
  base::Result<void, Error> publish_relay(
      base::ByteView descriptor, std::string_view group_id, std::string_view base,
      const messenger_relay_client::TransportConfig& transport) override {
    return over_().publish_relay(std::move(descriptor), group_id, base, transport);
  }
  std::map<std::string, std::string> message_authors(
      messenger_store::EncryptedDb& db, std::span<const std::string> message_ids) override {
    return over_().message_authors(db, message_ids);
  }
  std::map<std::string, std::string> message_key_marks(
      messenger_store::EncryptedDb& db, std::span<const std::string> message_ids,
      const PinDisagrees& own_pin_disagrees) override {
    return over_().message_key_marks(db, message_ids, own_pin_disagrees);
  }
  PinDisagrees own_pin_disagrees() override { return over_().own_pin_disagrees(); }
  NoteKeyChanged key_change_in_groups() override { return over_().key_change_in_groups(); }
  std::vector<MlsGroupRow> mls_groups(messenger_store::EncryptedDb& db) override {
    return over_().mls_groups(db);
  }
  std::vector<ChannelRow> channels(messenger_store::EncryptedDb& db) override {
    return over_().channels(db);
  }
  base::Result<size_t, Error> run_rekey(const GroupRun& run, std::string_view group_id,
                                        std::string_view own_mailbox) override {
    return over_().run_rekey(run, group_id, own_mailbox);
  }
  base::Result<size_t, Error> run_distribute(const GroupRun& run, std::string_view group_id,
                                             std::string_view own_mailbox) override {
    return over_().run_distribute(run, group_id, own_mailbox);
  }
  base::Result<messaging::ChatStatus, Error> run_send(const GroupRun& run,
                                                      std::string_view group_id,
                                                      std::string_view own_mailbox,
                                                      std::string_view message_id,
                                                      std::string_view text) override {
    return over_().run_send(run, group_id, own_mailbox, message_id, text);
  }
  base::Result<size_t, Error> run_sync(const GroupRun& run, std::string_view own_mailbox,
                                       const base::Bytes& owner_token) override {
    return over_().run_sync(run, own_mailbox, owner_token);
  }
  base::Result<void, Error> send(messenger_store::EncryptedDb& db, Worker& worker,
                                 const RelayTarget& network, std::string_view group_id,
                                 std::string_view text) override {
    return over_().send(db, worker, network, group_id, text);
  }
  base::Result<void, Error> send_file(messenger_store::EncryptedDb& db, Worker& worker,
                                      const RelayTarget& network, std::string_view group_id,
                                      OutgoingFile file) override {
    return over_().send_file(db, worker, network, group_id, std::move(file));
  }
  base::Result<void, Error> sync(messenger_store::EncryptedDb& db, Worker& worker,
                                 const RelayTarget& network) override {
    return over_().sync(db, worker, network);
  }
  Refusal group_send(Worker& worker, const RelayTarget& target, std::string group_id,
                     std::string own_mailbox, std::string message_id, std::string text) override {
    return over_().group_send(worker, target, std::move(group_id), std::move(own_mailbox),
                              std::move(message_id), std::move(text));
  }
  Refusal group_send_file(Worker& worker, const RelayTarget& target, std::string group_id,
                          std::string own_mailbox, std::string message_id,
                          OutgoingFile file) override {
    return over_().group_send_file(worker, target, std::move(group_id), std::move(own_mailbox),
                                   std::move(message_id), std::move(file));
  }
  void group_sync(Worker& worker, const RelayTarget& target, std::string own_mailbox,
                  base::SecretBytes owner_token) override {
    return over_().group_sync(worker, target, std::move(own_mailbox), std::move(owner_token));
  }
  void group_distribute(Worker& worker, const RelayTarget& target, std::string group_id,
                        std::string own_mailbox) override {
    return over_().group_distribute(worker, target, std::move(group_id), std::move(own_mailbox));
  }
  void group_rekey(Worker& worker, const RelayTarget& target, std::string group_id,
                   std::string own_mailbox) override {
    return over_().group_rekey(worker, target, std::move(group_id), std::move(own_mailbox));
  }
  void mls_create(Worker& worker, const RelayTarget& target, std::string_view name,
                  std::span<const std::string> members) override {
    return over_().mls_create(worker, target, name, members);
  }
  Refusal mls_send(Worker& worker, const RelayTarget& target, std::string group_id,
                   std::string message_id, std::string text) override {
    return over_().mls_send(worker, target, std::move(group_id), std::move(message_id),
                            std::move(text));
  }
  void mls_remove(Worker& worker, const RelayTarget& target, std::string group_id,
                  std::string_view member_mailbox) override {
    return over_().mls_remove(worker, target, std::move(group_id), member_mailbox);
  }

 private:
  std::function<Groups&()> over_;
};

class ForwardingDevices : public Devices {
 public:
  explicit ForwardingDevices(std::function<Devices&()> over) : over_(std::move(over)) {}

  messaging::Result<std::string> account_mailbox(messenger_store::EncryptedDb& db) override {
    return over_().account_mailbox(db);
  }
  messaging::Result<std::string> account_request_mailbox(
      messenger_store::EncryptedDb& db) override {
    return over_().account_request_mailbox(db);
  }
  std::string device_id(messenger_store::EncryptedDb& db) override { return over_().device_id(db); }
  messenger_store::Result<DevicePublicKey> device_pubkey(
      messenger_store::EncryptedDb& db) override {
    return over_().device_pubkey(db);
  }
  std::optional<messenger_crypto::DeviceIdentity> own_device_identity(
      messenger_store::EncryptedDb& db) override {
    return over_().own_device_identity(db);
  }
  base::Result<DeviceList, std::string> local_device_list(
      messenger_store::EncryptedDb& db) override {
    return over_().local_device_list(db);
  }
  bool device_unlinked(messenger_store::EncryptedDb& db) override {
    return over_().device_unlinked(db);
  }
  base::Result<DeviceList, std::string> ensure_self_device(messenger_store::EncryptedDb& db,
                                                           std::string_view label) override {
    return over_().ensure_self_device(db, label);
  }
  base::Result<DeviceList, std::string> remove_linked_device(
      messenger_store::EncryptedDb& db, base::ByteView device_pubkey) override {
    return over_().remove_linked_device(db, std::move(device_pubkey));
  }
  base::Result<void, std::string> store_device_list_change(messenger_store::EncryptedDb& db,
                                                           const DeviceList& list) override {
    return over_().store_device_list_change(db, list);
  }
  base::Result<void, std::string> store_unlinking(messenger_store::EncryptedDb& db,
                                                  const DeviceList& list) override {
    return over_().store_unlinking(db, list);
  }
  base::Result<void, std::string> mark_device_list_due(messenger_store::EncryptedDb& db) override {
    return over_().mark_device_list_due(db);
  }
  std::optional<uint64_t> device_list_due(messenger_store::EncryptedDb& db) override {
    return over_().device_list_due(db);
  }
  std::optional<base::SecretBytes> export_enrollment_bundle(
      messenger_store::EncryptedDb& db) override {
    return over_().export_enrollment_bundle(db);
  }
  std::optional<BackupKey> export_backup_key(messenger_store::EncryptedDb& db) override {
    return over_().export_backup_key(db);
  }
  base::Result<vaultflow::OpenedProfile, std::string> create_linked_profile(
      vaultflow::keystore::Keystore& keystore, const std::filesystem::path& profile_dir,
      vaultflow::Password password, messenger_vault::container::Network network,
      base::ByteView bundle, const vaultflow::DescriptorInputs& inputs,
      const std::optional<base::SecretBytes>& device_blob) override {
    return over_().create_linked_profile(keystore, profile_dir, std::move(password),
                                         std::move(network), std::move(bundle), inputs,
                                         device_blob);
  }
  base::Result<void, AccountBackupKeyRefusal> store_account_backup_key(
      messenger_store::EncryptedDb& db, const base::Secret<32>& key,
      std::optional<uint32_t> epoch) override {
    return over_().store_account_backup_key(db, key, std::move(epoch));
  }
  base::Result<bool, AccountBackupKeyRefusal> lift_legacy_account_backup_key(
      messenger_store::EncryptedDb& db) override {
    return over_().lift_legacy_account_backup_key(db);
  }
  void publish_device_list(Worker& worker, const RelayTarget& target) override {
    return over_().publish_device_list(worker, target);
  }
  void md_register(Worker& worker, const RelayTarget& target) override {
    return over_().md_register(worker, target);
  }
  void md_sync(Worker& worker, const RelayTarget& target) override {
    return over_().md_sync(worker, target);
  }

 private:
  std::function<Devices&()> over_;
};

class ForwardingWallet : public Wallet {
 public:
  explicit ForwardingWallet(std::function<Wallet&()> over) : over_(std::move(over)) {}

  base::Result<PaymentSeed, std::string> payment_seed(messenger_store::EncryptedDb& db) override {
    return over_().payment_seed(db);
  }
  base::Result<std::string, std::string> payment_receive_address(
      messenger_store::EncryptedDb& db, std::string_view network_label) override {
    return over_().payment_receive_address(db, network_label);
  }
  base::Result<messenger_onchain_pay::client::PayClient, messenger_onchain_pay::client::ClientError>
  pay_client(std::string_view base,
             const messenger_relay_client::TransportConfig& transport) override {
    return over_().pay_client(base, transport);
  }
  base::Result<CollectedUtxos, std::string> collect_utxos(
      const PaymentSeed& seed, std::string_view base,
      const messenger_relay_client::TransportConfig& transport, std::string_view network_label,
      std::stop_token stop = {}) override {
    return over_().collect_utxos(seed, base, transport, network_label, std::move(stop));
  }
  base::Result<CollectedUtxos, PayReadError> collect_utxos_typed(
      const PaymentSeed& seed, std::string_view base,
      const messenger_relay_client::TransportConfig& transport, std::string_view network_label,
      std::stop_token stop = {}) override {
    return over_().collect_utxos_typed(seed, base, transport, network_label, std::move(stop));
  }
  base::Result<std::pair<uint64_t, std::string>, std::string> balance_with_failover(
      const PaymentSeed& seed, std::span<const std::string> bases,
      const messenger_relay_client::TransportConfig& transport, std::string_view network_label,
      std::stop_token stop = {}) override {
    return over_().balance_with_failover(seed, bases, transport, network_label, std::move(stop));
  }
  base::Result<GatewayView, std::string> gateway_view(
      std::string_view base, const PaymentSeed& seed, std::string_view network_label,
      const messenger_relay_client::TransportConfig& transport) override {
    return over_().gateway_view(base, seed, network_label, transport);
  }
  base::Result<void, std::string> record_signed_send(
      messenger_store::EncryptedDb& db, const SendRecord& record,
      std::string_view prefix = kSendJournalPrefix) override {
    return over_().record_signed_send(db, record, prefix);
  }
  base::Result<void, std::string> settle_send(
      messenger_store::EncryptedDb& db, std::string_view txid, std::string_view state,
      std::string_view gateway_txid, std::string_view outcome,
      std::string_view prefix = kSendJournalPrefix) override {
    return over_().settle_send(db, txid, state, gateway_txid, outcome, prefix);
  }
  base::Result<std::vector<SendRecord>, std::string> journalled_sends(
      messenger_store::EncryptedDb& db, std::string_view prefix = kSendJournalPrefix) override {
    return over_().journalled_sends(db, prefix);
  }
  base::Result<std::vector<OpenPayment>, std::string> open_payments(
      messenger_store::EncryptedDb& db) override {
    return over_().open_payments(db);
  }
  base::Result<void, std::string> settle_rechecked(messenger_store::EncryptedDb& db,
                                                   const OpenPayment& payment,
                                                   std::string_view next) override {
    return over_().settle_rechecked(db, payment, next);
  }
  base::Result<std::set<std::string>, std::string> coins_held(
      messenger_store::EncryptedDb& db, std::string_view own_txid = {}) override {
    return over_().coins_held(db, own_txid);
  }
  base::Result<std::vector<TavidTicketRecord>, std::string> tavid_tickets(
      messenger_store::EncryptedDb& db) override {
    return over_().tavid_tickets(db);
  }
  base::Result<void, std::string> put_tavid_ticket(messenger_store::EncryptedDb& db,
                                                   const TavidTicketRecord& ticket) override {
    return over_().put_tavid_ticket(db, ticket);
  }
  base::Result<void, std::string> settle_tavid_ticket(messenger_store::EncryptedDb& db,
                                                      std::string_view commitment_hex,
                                                      TicketPart part, std::string_view state,
                                                      std::string_view outcome) override {
    return over_().settle_tavid_ticket(db, commitment_hex, std::move(part), state, outcome);
  }
  base::Result<void, std::string> record_tavid_reveal(messenger_store::EncryptedDb& db,
                                                      std::string_view commitment_hex,
                                                      const TavidRevealPayment& reveal) override {
    return over_().record_tavid_reveal(db, commitment_hex, reveal);
  }
  void payment_balance(Worker& worker, const messenger_relay_client::TransportConfig& transport,
                       std::string network, std::string gateway) override {
    return over_().payment_balance(worker, transport, std::move(network), std::move(gateway));
  }
  void payment_history(Worker& worker, const messenger_relay_client::TransportConfig& transport,
                       std::string network, std::string gateway) override {
    return over_().payment_history(worker, transport, std::move(network), std::move(gateway));
  }
  void relay_stake(Worker& worker, const messenger_relay_client::TransportConfig& transport,
                   std::string network, std::vector<std::string> gateways) override {
    return over_().relay_stake(worker, transport, std::move(network), std::move(gateways));
  }
  void relay_dereg(Worker& worker, const messenger_relay_client::TransportConfig& transport,
                   std::string network, std::vector<std::string> gateways) override {
    return over_().relay_dereg(worker, transport, std::move(network), std::move(gateways));
  }

 private:
  std::function<Wallet&()> over_;
};

class ForwardingRotation : public Rotation {
 public:
  explicit ForwardingRotation(std::function<Rotation&()> over) : over_(std::move(over)) {}

  base::Result<IdentityRoot, std::string> identity_root(messenger_store::EncryptedDb& db) override {
    return over_().identity_root(db);
  }
  Compartment current_compartment(messenger_store::EncryptedDb& db) override {
    return over_().current_compartment(db);
  }
  uint32_t rotation_index(messenger_store::EncryptedDb& db) override {
    return over_().rotation_index(db);
  }
  base::Result<core_crypto::signatures::KeyPair, std::string> account_identity_seedless(
      messenger_store::EncryptedDb& db) override {
    return over_().account_identity_seedless(db);
  }
  base::Result<OpenCommitment, std::string> open_commitment_at(messenger_store::EncryptedDb& db,
                                                               uint32_t rotation) override {
    return over_().open_commitment_at(db, rotation);
  }
  base::Result<ProofInputs, std::string> issue_proof_inputs(messenger_store::EncryptedDb& db,
                                                            bool private_layer) override {
    return over_().issue_proof_inputs(db, private_layer);
  }
  bool rotation_recovery_pending(messenger_store::EncryptedDb& db) override {
    return over_().rotation_recovery_pending(db);
  }
  bool rotation_keys_revoked(messenger_store::EncryptedDb& db) override {
    return over_().rotation_keys_revoked(db);
  }
  bool rotation_number_understated(messenger_store::EncryptedDb& db) override {
    return over_().rotation_number_understated(db);
  }
  base::Result<void, std::string> require_recovered_rotation(
      messenger_store::EncryptedDb& db) override {
    return over_().require_recovered_rotation(db);
  }
  base::Result<void, std::string> mark_rotation_recovery_pending(
      messenger_store::EncryptedDb& db) override {
    return over_().mark_rotation_recovery_pending(db);
  }
  base::Result<void, std::string> acknowledge_rotation_keys_revoked(
      messenger_store::EncryptedDb& db) override {
    return over_().acknowledge_rotation_keys_revoked(db);
  }
  base::Result<void, std::string> acknowledge_rotation_number_understated(
      messenger_store::EncryptedDb& db) override {
    return over_().acknowledge_rotation_number_understated(db);
  }
  base::Result<uint32_t, RotationRecoveryError> recover_rotation_index(
      RotationProfile& profile, std::string_view base,
      const messenger_relay_client::TransportConfig& transport, std::stop_token stop) override {
    return over_().recover_rotation_index(profile, base, transport, std::move(stop));
  }
  std::optional<RotationBroadcast> rotation_broadcast(messenger_store::EncryptedDb& db,
                                                      bool tombstone) override {
    return over_().rotation_broadcast(db, tombstone);
  }
  void clear_rotation_notes(messenger_store::EncryptedDb& db) override {
    return over_().clear_rotation_notes(db);
  }
  base::Result<std::string, std::string> signed_tombstone_op_return_hex(
      messenger_store::EncryptedDb& db, const std::array<uint8_t, 32>& target,
      uint32_t old_rotation) override {
    return over_().signed_tombstone_op_return_hex(db, target, old_rotation);
  }
  void rotate_identity(Worker& worker, const messenger_relay_client::TransportConfig& transport,
                       std::string network, std::string gateway, std::string relay) override {
    return over_().rotate_identity(worker, transport, std::move(network), std::move(gateway),
                                   std::move(relay));
  }
  void retry_deactivation(Worker& worker, const messenger_relay_client::TransportConfig& transport,
                          std::string network, std::string gateway) override {
    return over_().retry_deactivation(worker, transport, std::move(network), std::move(gateway));
  }

 private:
  std::function<Rotation&()> over_;
};

class ForwardingRegistration : public Registration {
 public:
  explicit ForwardingRegistration(std::function<Registration&()> over) : over_(std::move(over)) {}

  GatewayConfig load_gateway(messenger_store::EncryptedDb& db) override {
    return over_().load_gateway(db);
  }
  base::Result<void, std::string> save_gateway(messenger_store::EncryptedDb& db,
                                               const GatewayConfig& config) override {
    return over_().save_gateway(db, config);
  }
  base::Result<void, std::string> save_gateway_by_human(messenger_store::EncryptedDb& db,
                                                        const GatewayConfig& config) override {
    return over_().save_gateway_by_human(db, config);
  }
  std::vector<std::string> gateway_targets(messenger_store::EncryptedDb& db) override {
    return over_().gateway_targets(db);
  }
  void note_active_gateway(messenger_store::EncryptedDb& db, std::string_view base) override {
    return over_().note_active_gateway(db, base);
  }
  std::pair<std::string, std::string> active_gateway_status(
      messenger_store::EncryptedDb& db) override {
    return over_().active_gateway_status(db);
  }
  GatewaySeeding seed_gateways_from_bootstrap(
      messenger_store::EncryptedDb& db,
      std::span<const messenger_registration::bootstrap::BootstrapGateway> gateways) override {
    return over_().seed_gateways_from_bootstrap(db, gateways);
  }
  GatewaySeeding seed_gateways(messenger_store::EncryptedDb& db, std::string primary,
                               std::string backup) override {
    return over_().seed_gateways(db, std::move(primary), std::move(backup));
  }
  base::Result<std::pair<messenger_gateway_client::NetworkParams, std::string>, std::string>
  network_params_failover(std::span<const std::string> targets,
                          const messenger_relay_client::TransportConfig& transport,
                          std::stop_token stop = {}) override {
    return over_().network_params_failover(targets, transport, std::move(stop));
  }
  base::Result<std::pair<messenger_gateway_client::RelayList, std::string>, std::string>
  network_relays_failover(std::span<const std::string> targets,
                          const messenger_relay_client::TransportConfig& transport,
                          std::stop_token stop = {}) override {
    return over_().network_relays_failover(targets, transport, std::move(stop));
  }
  base::Result<std::pair<messenger_gateway_client::tavid_ladder::TavidLadder, std::string>,
               std::string>
  tavid_ladder_failover(std::span<const std::string> targets,
                        const messenger_relay_client::TransportConfig& transport,
                        std::stop_token stop = {}) override {
    return over_().tavid_ladder_failover(targets, transport, std::move(stop));
  }
  void resume_registration_confirms(
      Worker& worker, const messenger_relay_client::TransportConfig& transport) override {
    return over_().resume_registration_confirms(worker, transport);
  }
  void registration_register(Worker& worker,
                             const messenger_relay_client::TransportConfig& transport,
                             std::string relay, std::string gateway, std::string network,
                             bool private_layer, bool ghost_compartment) override {
    return over_().registration_register(worker, transport, std::move(relay), std::move(gateway),
                                         std::move(network), private_layer, ghost_compartment);
  }
  void registration_confirm_again(Worker& worker,
                                  const messenger_relay_client::TransportConfig& transport,
                                  bool private_layer, bool ghost_compartment,
                                  std::vector<std::string> gateways, std::string network,
                                  std::string txid) override {
    return over_().registration_confirm_again(worker, transport, private_layer, ghost_compartment,
                                              std::move(gateways), std::move(network),
                                              std::move(txid));
  }
  void registration_resolve(Worker& worker,
                            const messenger_relay_client::TransportConfig& transport,
                            std::string gateway, bool by_commitment, std::string key) override {
    return over_().registration_resolve(worker, transport, std::move(gateway), by_commitment,
                                        std::move(key));
  }
  void registration_history(Worker& worker,
                            const messenger_relay_client::TransportConfig& transport,
                            std::string network, std::string gateway) override {
    return over_().registration_history(worker, transport, std::move(network), std::move(gateway));
  }
  base::Result<RegistrationCard, std::string> fetch_registration_card(
      std::string_view gateway_base, const DocumentRelays& relays, std::string_view key,
      const messenger_relay_client::TransportConfig& transport, bool by_commitment,
      std::stop_token stop = {}) override {
    return over_().fetch_registration_card(gateway_base, relays, key, transport, by_commitment,
                                           std::move(stop));
  }
  base::Result<TavidResolution, std::string> resolve_tavid_name(
      std::string_view gateway_base, const DocumentRelays& relays,
      const messenger_relay_client::TransportConfig& transport, std::string_view network_label,
      std::string_view name, const KeyHash20& owner_key_hash, std::stop_token stop = {}) override {
    return over_().resolve_tavid_name(gateway_base, relays, transport, network_label, name,
                                      owner_key_hash, std::move(stop));
  }
  base::Result<void, std::string> simulate_registered(messenger_store::EncryptedDb& db,
                                                      bool private_layer) override {
    return over_().simulate_registered(db, private_layer);
  }

 private:
  std::function<Registration&()> over_;
};

}  // namespace messenger_app::face::testing
