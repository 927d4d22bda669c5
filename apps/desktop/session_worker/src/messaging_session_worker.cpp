#include "app_lib/session_worker/messaging_session_worker.h"

#include "app_lib/app_state.h"
#include "app_lib/outbound_http/profile_transport.h"
#include "messenger_app/face/texts.h"
#include "messenger_app/worker/job_arms.h"
#include "messenger_app/worker/production_services.h"
#include "messenger_app/worker/send_record.h"
#include "messenger_app/worker/worker_main.h"

namespace app_lib {

namespace runtime = messenger_app::runtime;

MessagingSessionWorker::MessagingSessionWorker(std::filesystem::path profile_dir,
                                               runtime::MessagingWorker worker)
    : profile_dir_(std::move(profile_dir)), worker_(std::move(worker)) {}

WipeHandle MessagingSessionWorker::wipe_handle() {
  return [handle = worker_.wipe_handle()](WipeChoice choice) {
    return handle.wipe_data(runtime::WipeChoice{.messages = choice.messages,
                                                .contacts = choice.contacts,
                                                .groups = choice.groups});
  };
}

void MessagingSessionWorker::publish(const RelayTarget& target, std::string own_mailbox) {
  worker_.publish(worker_target(target), std::move(own_mailbox));
}

namespace {

SendRefusal owned(runtime::Refusal refusal) {
  if (!refusal) return std::nullopt;
  return std::string(*refusal);
}

}  // namespace

SendRefusal MessagingSessionWorker::send_msg(const RelayTarget& target,
                                             std::string_view contact_id,
                                             std::string_view contact_mailbox,
                                             std::string_view sender_id, std::string_view chat_id,
                                             std::string_view message_id, std::string_view text) {
  return owned(worker_.send_msg(target.url, target.transport, contact_id, contact_mailbox,
                                sender_id, chat_id, message_id, text));
}

SendRefusal MessagingSessionWorker::send_file(const RelayTarget& target,
                                              std::string_view contact_id,
                                              std::string_view contact_mailbox,
                                              std::string_view sender_id, std::string_view chat_id,
                                              std::string_view message_id,
                                              runtime::OutgoingFile file) {
  return owned(worker_.send_file(target.url, target.transport, contact_id, contact_mailbox,
                                 sender_id, chat_id, message_id, std::move(file)));
}

SendRefusal MessagingSessionWorker::retry_msg(const RelayTarget& target,
                                              std::string_view contact_id,
                                              std::string_view contact_mailbox,
                                              std::string_view sender_id, std::string_view chat_id,
                                              std::string_view message_id) {
  return owned(worker_.retry_msg(target.url, target.transport, contact_id, contact_mailbox,
                                 sender_id, chat_id, message_id));
}

base::Result<MessageDeletion, std::string> MessagingSessionWorker::delete_msg(
    std::string_view message_id) {
  using runtime::send_record::Deletion;
  auto deleted = worker_.delete_msg(message_id);
  if (!deleted) return base::fail(std::string(deleted.error()));
  switch (*deleted) {
    case Deletion::NeverSent:
      return MessageDeletion(std::string(kDeletedNeverSent));
    case Deletion::ThisDeviceOnly:
      return MessageDeletion(std::string(kDeletedOnThisDevice));
    case Deletion::NotStored:
      break;
  }
  return MessageDeletion();
}

void MessagingSessionWorker::network_seen(bool online, const RelayTarget& target) {
  worker_.network_seen(online, worker_target(target));
}

SendRefusal MessagingSessionWorker::record_refused_send(std::string_view chat_id,
                                                        std::string_view message_id,
                                                        std::string_view text) {
  return owned(worker_.record_refused_send(chat_id, message_id, text));
}

SendRefusal MessagingSessionWorker::record_refused_file(
    std::string_view chat_id, std::string_view message_id,
    const messenger_app::messaging::picked_content::Description& attachment) {
  return owned(worker_.record_refused_file(chat_id, message_id, attachment));
}

void MessagingSessionWorker::sync(const RelayTarget& target, std::string chat_id) {
  worker_.sync(worker_target(target), std::move(chat_id));
}

void MessagingSessionWorker::sync_all(const RelayTarget& target) {
  worker_.sync_all(worker_target(target));
}

runtime::RelayTarget worker_target(const RelayTarget& target) {
  return runtime::RelayTarget{target.url, target.transport};
}

std::unique_ptr<SessionWorker> spawn_messaging_worker(WorkerSpawn spawn) {
  runtime::WorkerPolicies policies{
      .mailbox_refresh = std::move(spawn.refresh),
      .transport_policy = outbound_http::worker_transport,
      .network_activity = std::move(spawn.network_activity),
      .wiped_queue_drains = {.call_signals =
                                 [](std::string_view mailbox) {
                                   (void)messenger_app::face::drain_signals_for(mailbox);
                                 }},
      .fetch_cycle = std::move(spawn.fetch_cycle),
  };
  auto worker = runtime::MessagingWorker::spawn_with_policies(
      spawn.profile_dir, spawn.database_key, spawn.history_key, std::move(policies),
      runtime::worker_body(runtime::worker_hooks(runtime::production_worker_services())));
  if (!worker) return nullptr;
  return std::make_unique<MessagingSessionWorker>(spawn.profile_dir, std::move(*worker));
}

void MessagingSessionWorker::registration_register(const RelayTarget& relay, std::string gateway,
                                                   std::string network, bool private_layer,
                                                   bool ghost_compartment) {
  worker_.registration_register(relay.transport, relay.url, std::move(gateway), std::move(network),
                                private_layer, ghost_compartment);
}

void MessagingSessionWorker::rotate_identity(const RelayTarget& relay, std::string network,
                                             std::string gateway) {
  worker_.rotate_identity(relay.transport, std::move(network), std::move(gateway), relay.url);
}

}  // namespace app_lib
