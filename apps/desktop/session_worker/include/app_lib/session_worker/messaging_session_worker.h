// The session backend's worker in the program: an identity's messaging worker, started by the
// core's session (its main loop with every job arm over the program's services), behind the
// backend's SessionWorker. Each post goes to the operation of the family it belongs to, with the
// worker's handle. Owned by the backend under its lock, like the handle it wraps; dropping it
// shuts the worker down and joins its thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "app_lib/app_state.h"
#include "app_lib/session_services.h"
#include "messenger_app/face/session.h"

namespace app_lib {

// The job relay of a backend relay target.
messenger_app::face::RelayTarget worker_target(const RelayTarget& target);

// An adapter without job state of its own: it holds the session that has the operations and the
// worker they act on. Relay jobs have their target converted by worker_target, while gateway jobs
// take the bare transport. A void call tells its caller nothing about the outcome.
class MessagingSessionWorker final : public SessionWorker {
 public:
  // Takes over the worker but only borrows the session, which must outlive this object. The worker
  // must not be null, since the forwarding methods dereference it without a check.
  MessagingSessionWorker(messenger_app::face::Session& session,
                         std::unique_ptr<messenger_app::face::Worker> worker);

  // The reference comes from the worker, so copy the path if it is needed after this object is
  // dropped.
  const std::filesystem::path& profile_dir() const override { return worker_->profile_dir(); }
  WipeHandle wipe_handle() override;
  // The mailbox is taken by value and moved on, so a caller that moves it in pays for no copy at
  // this layer. The other string parameters passed by value work the same way.
  void publish(const RelayTarget& target, std::string own_mailbox) override {
    session_.texts().publish(*worker_, worker_target(target), std::move(own_mailbox));
  }
  // Goes to the worker itself instead of a session family, and passes neither a target nor a
  // mailbox.
  void refresh_mailbox() override { worker_->refresh_mailbox(); }
  // Shared ownership lets a holder keep reading the flags after the worker is gone; through the
  // const pointer it can look but not change them.
  std::shared_ptr<const messenger_app::face::CancellationFlags> stop_flag() const override {
    return worker_->stop_flag();
  }
  void accept_contact(std::string contact_id) override {
    session_.contacts().accept_contact(*worker_, std::move(contact_id));
  }
  void decline_contact(std::string contact_id) override {
    session_.contacts().decline_contact(*worker_, std::move(contact_id));
  }
  // Unlike the two contact calls above, this one hands back a receiver for the reply. The receiver
  // is separate from this object, so waiting on it need not happen under the backend's lock.
  messenger_app::face::Receiver<KeyAcceptanceReply> accept_changed_key(
      std::string contact_id) override {
    return session_.contacts().accept_changed_key(*worker_, std::move(contact_id));
  }
  // The ids and the text are views and must stay valid until the call returns. All of them have
  // one type, so swapped arguments would compile. A refusal is returned directly, not through
  // try_recv.
  SendRefusal send_msg(const RelayTarget& target, std::string_view contact_id,
                       std::string_view contact_mailbox, std::string_view sender_id,
                       std::string_view chat_id, std::string_view message_id,
                       std::string_view text) override;
  // The file is taken by value: a caller that moves it in no longer has it, even when the send is
  // refused.
  SendRefusal send_file(const RelayTarget& target, std::string_view contact_id,
                        std::string_view contact_mailbox, std::string_view sender_id,
                        std::string_view chat_id, std::string_view message_id,
                        messenger_app::face::OutgoingFile file) override;
  // Takes no text, unlike send_msg: the message id is all that says what is sent again, so the
  // content has to come from somewhere other than the caller.
  SendRefusal retry_msg(const RelayTarget& target, std::string_view contact_id,
                        std::string_view contact_mailbox, std::string_view sender_id,
                        std::string_view chat_id, std::string_view message_id) override;
  // Passes no relay target. The result holds either the deletion or an error text, so check which
  // before reading it.
  base::Result<MessageDeletion, std::string> delete_msg(std::string_view message_id) override;
  // The target is passed in the offline case too, so a caller needs one even when online is false.
  void network_seen(bool online, const RelayTarget& target) override {
    session_.texts().network_seen(*worker_, online, worker_target(target));
  }
  // Takes neither a target nor a mailbox, so the caller names no relay here; the chat and message
  // ids place the record.
  SendRefusal record_refused_send(std::string_view chat_id, std::string_view message_id,
                                  std::string_view text) override;
  // Receives only a description of the attachment, not an OutgoingFile as send_file does.
  SendRefusal record_refused_file(
      std::string_view chat_id, std::string_view message_id,
      const messenger_app::messaging::picked_content::Description& attachment) override;
  // Limited to one chat by its id; sync_all below names none.
  void sync(const RelayTarget& target, std::string chat_id) override {
    session_.texts().sync(*worker_, worker_target(target), std::move(chat_id));
  }
  void sync_all(const RelayTarget& target) override {
    session_.texts().sync_all(*worker_, worker_target(target));
  }
  // The event is returned by value and belongs to the caller. An empty result means there was
  // nothing to hand out at this moment.
  std::optional<messenger_app::face::Event> try_recv() override { return worker_->try_recv(); }
  // Four strings of one type follow the target: group, own mailbox, message, text. The compiler
  // cannot notice a swap, so keep this order in step with the call below.
  void group_send(const RelayTarget& target, std::string group_id, std::string own_mailbox,
                  std::string message_id, std::string text) override {
    session_.groups().group_send(*worker_, worker_target(target), std::move(group_id),
                                 std::move(own_mailbox), std::move(message_id), std::move(text));
  }
  void group_send_file(const RelayTarget& target, std::string group_id, std::string own_mailbox,
                       std::string message_id, messenger_app::face::OutgoingFile file) override {
    session_.groups().group_send_file(*worker_, worker_target(target), std::move(group_id),
                                      std::move(own_mailbox), std::move(message_id),
                                      std::move(file));
  }
  // No group id is passed, so the caller does not narrow this to one group. The owner token is
  // moved on, so this layer keeps no second copy of the secret.
  void group_sync(const RelayTarget& target, std::string own_mailbox,
                  base::SecretBytes owner_token) override {
    session_.groups().group_sync(*worker_, worker_target(target), std::move(own_mailbox),
                                 std::move(owner_token));
  }
  void group_distribute(const RelayTarget& target, std::string group_id,
                        std::string own_mailbox) override {
    session_.groups().group_distribute(*worker_, worker_target(target), std::move(group_id),
                                       std::move(own_mailbox));
  }
  // Has the same parameters as group_distribute, so calling one in place of the other would
  // compile.
  void group_rekey(const RelayTarget& target, std::string group_id,
                   std::string own_mailbox) override {
    session_.groups().group_rekey(*worker_, worker_target(target), std::move(group_id),
                                  std::move(own_mailbox));
  }
  // The name and members are borrowed: the span and the strings behind it must stay alive until
  // the call returns. No group id goes in, while mls_send and mls_remove both need one.
  void mls_create(const RelayTarget& target, std::string_view name,
                  std::span<const std::string> members) override {
    session_.groups().mls_create(*worker_, worker_target(target), name, members);
  }
  // Takes no own mailbox, which group_send does need.
  void mls_send(const RelayTarget& target, std::string group_id, std::string message_id,
                std::string text) override {
    session_.groups().mls_send(*worker_, worker_target(target), std::move(group_id),
                               std::move(message_id), std::move(text));
  }
  void mls_remove(const RelayTarget& target, std::string group_id,
                  std::string_view member_mailbox) override {
    session_.groups().mls_remove(*worker_, worker_target(target), std::move(group_id),
                                 member_mailbox);
  }
  // This call and the two md_ calls pass only the relay target, so the caller supplies no device
  // or identity.
  void publish_device_list(const RelayTarget& target) override {
    session_.devices().publish_device_list(*worker_, worker_target(target));
  }
  void md_register(const RelayTarget& target) override {
    session_.devices().md_register(*worker_, worker_target(target));
  }
  void md_sync(const RelayTarget& target) override {
    session_.devices().md_sync(*worker_, worker_target(target));
  }
  // The job keeps a contact id and a chat id; a one-to-one chat's id is its contact's.
  void call_send(const RelayTarget& target, std::string chat_id, std::string chat_mailbox,
                 std::string own_mailbox, std::string payload) override {
    // The chat id fills two parameters and therefore must not be moved: a move into one could
    // leave the other empty. The remaining strings are used once and can be moved.
    session_.texts().call_send(*worker_, worker_target(target), chat_id, chat_id,
                               std::move(chat_mailbox), std::move(own_mailbox), std::move(payload));
  }
  void cover_ping(const RelayTarget& target, std::string own_mailbox) override {
    session_.texts().cover_ping(*worker_, worker_target(target), std::move(own_mailbox));
  }
  // Wallet jobs speak to a gateway and not to a relay, so the transport is passed on as it is,
  // without worker_target.
  void payment_balance(const messenger_relay_client::TransportConfig& transport,
                       std::string network, std::string gateway) override {
    session_.wallet().payment_balance(*worker_, transport, std::move(network), std::move(gateway));
  }
  void payment_history(const messenger_relay_client::TransportConfig& transport,
                       std::string network, std::string gateway) override {
    session_.wallet().payment_history(*worker_, transport, std::move(network), std::move(gateway));
  }
  // Names no messages, so the caller does not choose which sends are resumed.
  void resume_pending_sends(const RelayTarget& target) override {
    session_.texts().resume_pending_sends(*worker_, worker_target(target));
  }
  // Takes only the transport, whereas registration_confirm_again has the caller name the gateways,
  // the network and the transaction.
  void resume_registration_confirms(
      const messenger_relay_client::TransportConfig& transport) override {
    session_.registration().resume_registration_confirms(*worker_, transport);
  }
  // Takes the relay target apart instead of converting it, because the transport and the URL are
  // separate arguments of the session's call. The two flags at the end are both bool, so a swap
  // would go unnoticed.
  void registration_register(const RelayTarget& relay, std::string gateway, std::string network,
                             bool private_layer, bool ghost_compartment) override {
    session_.registration().registration_register(*worker_, relay.transport, relay.url,
                                                  std::move(gateway), std::move(network),
                                                  private_layer, ghost_compartment);
  }
  // The flags come before the gateways here, while in registration_register they come last. This
  // call also takes a list of gateways instead of one.
  void registration_confirm_again(const messenger_relay_client::TransportConfig& transport,
                                  bool private_layer, bool ghost_compartment,
                                  std::vector<std::string> gateways, std::string network,
                                  std::string txid) override {
    session_.registration().registration_confirm_again(*worker_, transport, private_layer,
                                                       ghost_compartment, std::move(gateways),
                                                       std::move(network), std::move(txid));
  }
  // The flag tells the session how to read the key, so the two must be chosen together; a wrong
  // pairing still compiles.
  void registration_resolve(const messenger_relay_client::TransportConfig& transport,
                            std::string gateway, bool by_commitment, std::string key) override {
    session_.registration().registration_resolve(*worker_, transport, std::move(gateway),
                                                 by_commitment, std::move(key));
  }
  // Network comes before gateway, the reverse of registration_register. Both are strings, so check
  // the order when copying a call from one to the other.
  void registration_history(const messenger_relay_client::TransportConfig& transport,
                            std::string network, std::string gateway) override {
    session_.registration().registration_history(*worker_, transport, std::move(network),
                                                 std::move(gateway));
  }
  void retry_deactivation(const messenger_relay_client::TransportConfig& transport,
                          std::string network, std::string gateway) override {
    session_.rotation().retry_deactivation(*worker_, transport, std::move(network),
                                           std::move(gateway));
  }
  // Takes a list of gateways, where the payment calls take a single one.
  void relay_stake(const messenger_relay_client::TransportConfig& transport, std::string network,
                   std::vector<std::string> gateways) override {
    session_.wallet().relay_stake(*worker_, transport, std::move(network), std::move(gateways));
  }
  // Has the same parameters as relay_stake, so only the method name tells the two apart at a call.
  void relay_dereg(const messenger_relay_client::TransportConfig& transport, std::string network,
                   std::vector<std::string> gateways) override {
    session_.wallet().relay_dereg(*worker_, transport, std::move(network), std::move(gateways));
  }
  // Like registration_register, this takes the target apart, but here the URL goes last, after the
  // gateway.
  void rotate_identity(const RelayTarget& relay, std::string network,
                       std::string gateway) override {
    session_.rotation().rotate_identity(*worker_, relay.transport, std::move(network),
                                        std::move(gateway), relay.url);
  }

 private:
  // Borrowed, not owned: dropping this object ends the worker but does not destroy the session.
  messenger_app::face::Session& session_;
  std::unique_ptr<messenger_app::face::Worker> worker_;
};

// Starts the identity's messaging worker through the core's session, with the backend's refresh
// membership and network gate and the profile's outbound transport rule. Nothing when it could
// not start.
std::unique_ptr<SessionWorker> spawn_messaging_worker(messenger_app::face::Session& session,
                                                      WorkerSpawn spawn);

}  // namespace app_lib
