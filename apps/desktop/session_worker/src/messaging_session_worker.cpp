/*
 * Adapts a worker started by the messaging core to the program's own session worker interface.
 * spawn_messaging_worker asks the session to start the worker and wraps it, and the wrapper then
 * passes each message operation to the session's texts() together with that worker. Arguments go
 * down converted to the core's types, and answers come back as strings the caller owns. An empty
 * SendRefusal means the core did not refuse the call.
 */
#include "app_lib/session_worker/messaging_session_worker.h"

#include "app_lib/app_state.h"
#include "app_lib/outbound_http/profile_transport.h"

namespace app_lib {

namespace face = messenger_app::face;

// Takes ownership of `worker`, which must not be null: the methods dereference it unchecked, and
// spawn_messaging_worker tests it first.
MessagingSessionWorker::MessagingSessionWorker(face::Session& session,
                                               std::unique_ptr<face::Worker> worker)
    : session_(session), worker_(std::move(worker)) {}

WipeHandle MessagingSessionWorker::wipe_handle() {
  // The core's handle is fetched now and moved into the closure, which does not capture `this`, so
  // calling it later never reaches through this object.
  return [handle = worker_->wipe_handle()](WipeChoice choice) {
    return handle(face::WipeChoice{
        .messages = choice.messages, .contacts = choice.contacts, .groups = choice.groups});
  };
}

namespace {

// Copies the refusal text into a string of its own, so the answer does not depend on how long the
// core's text lives.
SendRefusal owned(face::Refusal refusal) {
  if (!refusal) return std::nullopt;
  return std::string(*refusal);
}

}  // namespace

SendRefusal MessagingSessionWorker::send_msg(const RelayTarget& target, std::string_view contact_id,
                                             std::string_view contact_mailbox,
                                             std::string_view sender_id, std::string_view chat_id,
                                             std::string_view message_id, std::string_view text) {
  return owned(session_.texts().send_msg(*worker_, worker_target(target), contact_id,
                                         contact_mailbox, sender_id, chat_id, message_id, text));
}

SendRefusal MessagingSessionWorker::send_file(const RelayTarget& target,
                                              std::string_view contact_id,
                                              std::string_view contact_mailbox,
                                              std::string_view sender_id, std::string_view chat_id,
                                              std::string_view message_id,
                                              face::OutgoingFile file) {
  // The file is moved on, so its content is handed over even when the answer is a refusal.
  return owned(session_.texts().send_file(*worker_, worker_target(target), contact_id,
                                          contact_mailbox, sender_id, chat_id, message_id,
                                          std::move(file)));
}

SendRefusal MessagingSessionWorker::retry_msg(const RelayTarget& target,
                                              std::string_view contact_id,
                                              std::string_view contact_mailbox,
                                              std::string_view sender_id, std::string_view chat_id,
                                              std::string_view message_id) {
  return owned(session_.texts().retry_msg(*worker_, worker_target(target), contact_id,
                                          contact_mailbox, sender_id, chat_id, message_id));
}

base::Result<MessageDeletion, std::string> MessagingSessionWorker::delete_msg(
    std::string_view message_id) {
  auto deleted = session_.texts().delete_msg(*worker_, message_id);
  // Only a failed deletion is an error; a message that was not stored is a success with an empty
  // answer.
  if (!deleted) return base::fail(std::string(deleted.error()));
  switch (*deleted) {
    case face::Deletion::NeverSent:
      return MessageDeletion(std::string(kDeletedNeverSent));
    case face::Deletion::ThisDeviceOnly:
      return MessageDeletion(std::string(kDeletedOnThisDevice));
    case face::Deletion::NotStored:
      // Leaves the switch for the empty answer below. With no default case, an enumerator added
      // later would end there too.
      break;
  }
  return MessageDeletion();
}

SendRefusal MessagingSessionWorker::record_refused_send(std::string_view chat_id,
                                                        std::string_view message_id,
                                                        std::string_view text) {
  return owned(session_.texts().record_refused_send(*worker_, chat_id, message_id, text));
}

SendRefusal MessagingSessionWorker::record_refused_file(
    std::string_view chat_id, std::string_view message_id,
    const messenger_app::messaging::picked_content::Description& attachment) {
  return owned(session_.texts().record_refused_file(*worker_, chat_id, message_id, attachment));
}

face::RelayTarget worker_target(const RelayTarget& target) {
  return face::RelayTarget{target.url, target.transport};
}

std::unique_ptr<SessionWorker> spawn_messaging_worker(face::Session& session, WorkerSpawn spawn) {
  // `spawn` is held by value, so its callbacks can be moved out. The transport policy is fixed
  // here and not chosen by the caller.
  auto worker = session.start_worker(face::WorkerStart{
      .profile_dir = spawn.profile_dir,
      .database_key = spawn.database_key,
      .history_key = spawn.history_key,
      .refresh = std::move(spawn.refresh),
      .network_activity = std::move(spawn.network_activity),
      .transport_policy = outbound_http::worker_transport,
      .fetch_cycle = std::move(spawn.fetch_cycle),
  });
  // Null tells the caller that no worker started, for example when a database created under one
  // key is opened with another.
  if (!worker) return nullptr;
  return std::make_unique<MessagingSessionWorker>(session, std::move(worker));
}

}  // namespace app_lib
