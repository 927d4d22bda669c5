// The session backend's worker in the program: an identity's real messaging worker (its main
// loop with every job arm over the program's services, and the check of due on-chain
// confirmations once a registration service is among them) behind the backend's SessionWorker.
// Owned by the backend under its lock, like the handle it wraps; dropping it shuts the worker
// down and joins its thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "app_lib/session_services.h"
#include "messenger_app/worker/messaging_worker.h"

namespace app_lib {

// The job relay of a backend relay target.
messenger_app::runtime::RelayTarget worker_target(const RelayTarget& target);

class MessagingSessionWorker final : public SessionWorker {
 public:
  MessagingSessionWorker(std::filesystem::path profile_dir,
                         messenger_app::runtime::MessagingWorker worker);

  const std::filesystem::path& profile_dir() const override { return profile_dir_; }
  WipeHandle wipe_handle() override;
  void publish(const RelayTarget& target, std::string own_mailbox) override;
  void refresh_mailbox() override { worker_.refresh_mailbox(); }
  std::shared_ptr<const messenger_app::runtime::CancellationFlags> stop_flag() const override {
    return worker_.stop_flag();
  }
  void accept_contact(std::string contact_id) override {
    worker_.accept_contact(std::move(contact_id));
  }
  void decline_contact(std::string contact_id) override {
    worker_.decline_contact(std::move(contact_id));
  }
  messenger_app::runtime::Receiver<KeyAcceptanceReply> accept_changed_key(
      std::string contact_id) override {
    return worker_.accept_changed_key(std::move(contact_id));
  }
  SendRefusal send_msg(const RelayTarget& target, std::string_view contact_id,
                       std::string_view contact_mailbox, std::string_view sender_id,
                       std::string_view chat_id, std::string_view message_id,
                       std::string_view text) override;
  SendRefusal send_file(const RelayTarget& target, std::string_view contact_id,
                        std::string_view contact_mailbox, std::string_view sender_id,
                        std::string_view chat_id, std::string_view message_id,
                        messenger_app::runtime::OutgoingFile file) override;
  SendRefusal retry_msg(const RelayTarget& target, std::string_view contact_id,
                        std::string_view contact_mailbox, std::string_view sender_id,
                        std::string_view chat_id, std::string_view message_id) override;
  base::Result<MessageDeletion, std::string> delete_msg(std::string_view message_id) override;
  void network_seen(bool online, const RelayTarget& target) override;
  SendRefusal record_refused_send(std::string_view chat_id, std::string_view message_id,
                                  std::string_view text) override;
  SendRefusal record_refused_file(
      std::string_view chat_id, std::string_view message_id,
      const messenger_app::messaging::picked_content::Description& attachment) override;
  void sync(const RelayTarget& target, std::string chat_id) override;
  void sync_all(const RelayTarget& target) override;
  std::optional<messenger_app::runtime::UiEvent> try_recv() override { return worker_.try_recv(); }
  void group_send(const RelayTarget& target, std::string group_id, std::string own_mailbox,
                  std::string message_id, std::string text) override {
    worker_.group_send(worker_target(target), std::move(group_id), std::move(own_mailbox),
                       std::move(message_id), std::move(text));
  }
  void group_send_file(const RelayTarget& target, std::string group_id, std::string own_mailbox,
                       std::string message_id, messenger_app::runtime::OutgoingFile file) override {
    worker_.group_send_file(worker_target(target), std::move(group_id), std::move(own_mailbox),
                            std::move(message_id), std::move(file));
  }
  void group_sync(const RelayTarget& target, std::string own_mailbox,
                  base::SecretBytes owner_token) override {
    worker_.group_sync(worker_target(target), std::move(own_mailbox), std::move(owner_token));
  }
  void group_distribute(const RelayTarget& target, std::string group_id,
                        std::string own_mailbox) override {
    worker_.group_distribute(worker_target(target), std::move(group_id), std::move(own_mailbox));
  }
  void group_rekey(const RelayTarget& target, std::string group_id,
                   std::string own_mailbox) override {
    worker_.group_rekey(worker_target(target), std::move(group_id), std::move(own_mailbox));
  }
  void mls_create(const RelayTarget& target, std::string_view name,
                  std::span<const std::string> members) override {
    worker_.mls_create(worker_target(target), name, members);
  }
  void mls_send(const RelayTarget& target, std::string group_id, std::string message_id,
                std::string text) override {
    worker_.mls_send(worker_target(target), std::move(group_id), std::move(message_id),
                     std::move(text));
  }
  void mls_remove(const RelayTarget& target, std::string group_id,
                  std::string_view member_mailbox) override {
    worker_.mls_remove(worker_target(target), std::move(group_id), member_mailbox);
  }
  void publish_device_list(const RelayTarget& target) override {
    worker_.publish_device_list(worker_target(target));
  }
  void md_register(const RelayTarget& target) override {
    worker_.md_register(worker_target(target));
  }
  void md_sync(const RelayTarget& target) override { worker_.md_sync(worker_target(target)); }
  // The job keeps a contact id and a chat id; a one-to-one chat's id is its contact's.
  void call_send(const RelayTarget& target, std::string chat_id, std::string chat_mailbox,
                 std::string own_mailbox, std::string payload) override {
    worker_.call_send(worker_target(target), chat_id, chat_id, std::move(chat_mailbox),
                      std::move(own_mailbox), std::move(payload));
  }
  void cover_ping(const RelayTarget& target, std::string own_mailbox) override {
    worker_.cover_ping(worker_target(target), std::move(own_mailbox));
  }
  void payment_balance(const messenger_relay_client::TransportConfig& transport,
                       std::string network, std::string gateway) override {
    worker_.payment_balance(transport, std::move(network), std::move(gateway));
  }
  void payment_history(const messenger_relay_client::TransportConfig& transport,
                       std::string network, std::string gateway) override {
    worker_.payment_history(transport, std::move(network), std::move(gateway));
  }
  void resume_pending_sends(const RelayTarget& target) override {
    worker_.resume_pending_sends(worker_target(target));
  }
  void resume_registration_confirms(const messenger_relay_client::TransportConfig& transport) override {
    worker_.resume_registration_confirms(transport);
  }
  void registration_register(const RelayTarget& relay, std::string gateway, std::string network,
                             bool private_layer, bool ghost_compartment) override;
  void registration_confirm_again(const messenger_relay_client::TransportConfig& transport, bool private_layer,
                                  bool ghost_compartment, std::vector<std::string> gateways,
                                  std::string network, std::string txid) override {
    worker_.registration_confirm_again(transport, private_layer, ghost_compartment,
                                       std::move(gateways), std::move(network), std::move(txid));
  }
  void registration_resolve(const messenger_relay_client::TransportConfig& transport, std::string gateway,
                            bool by_commitment, std::string key) override {
    worker_.registration_resolve(transport, std::move(gateway), by_commitment, std::move(key));
  }
  void registration_history(const messenger_relay_client::TransportConfig& transport, std::string network,
                            std::string gateway) override {
    worker_.registration_history(transport, std::move(network), std::move(gateway));
  }
  void retry_deactivation(const messenger_relay_client::TransportConfig& transport, std::string network,
                          std::string gateway) override {
    worker_.retry_deactivation(transport, std::move(network), std::move(gateway));
  }
  void relay_stake(const messenger_relay_client::TransportConfig& transport, std::string network,
                   std::vector<std::string> gateways) override {
    worker_.relay_stake(transport, std::move(network), std::move(gateways));
  }
  void relay_dereg(const messenger_relay_client::TransportConfig& transport, std::string network,
                   std::vector<std::string> gateways) override {
    worker_.relay_dereg(transport, std::move(network), std::move(gateways));
  }
  void rotate_identity(const RelayTarget& relay, std::string network,
                       std::string gateway) override;

 private:
  std::filesystem::path profile_dir_;
  messenger_app::runtime::MessagingWorker worker_;
};

// Starts the identity's messaging worker with the program's arms and services, the backend's
// refresh membership and network gate, the profile's outbound transport rule and the drain of
// the process's call-signal inbox. Nothing when it could not start.
std::unique_ptr<SessionWorker> spawn_messaging_worker(WorkerSpawn spawn);

}  // namespace app_lib
