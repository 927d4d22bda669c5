/*
 * Holds the application's end of a messaging worker: it starts the thread, journals sends, posts
 * jobs and collects events. A send takes the store lock, checks accepting, writes its record and
 * only then posts the job, so an accepted message is on disk before the worker can see it. If the
 * post fails, the record is withdrawn under the same lock. The handle and the worker share the
 * flags and the wipe generation, while the handle's open store is shared through wipe_handle.
 * Shutdown closes that store, posts a last job and joins the thread.
 */
#include "messenger_app/worker/messaging_worker.h"

#include <utility>

#include "messenger_app/groups/group_state.h"
#include "messenger_app/media/media_store.h"
#include "messenger_app/messaging/attachment_rows.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/vaultflow/unlock.h"
#include "messenger_app/worker/accepted_send.h"
#include "messenger_app/worker/kept_file.h"
#include "messenger_app/worker/mls_service.h"
#include "messenger_app/worker/send_record.h"
#include "messenger_store/chats.h"

namespace messenger_app::runtime {

namespace store = messenger_store;

namespace {

// Expects a body that is already encrypted, since nothing is sealed here. The row holds views, so
// the caller's strings and bytes must last until the call returns.
bool stores_the_row(store::EncryptedDb& db, std::string_view chat_id, std::string_view message_id,
                    std::string_view status, base::ByteView sealed_body) {
  store::NewChatMessage row{.message_id = message_id,
                            .chat_id = chat_id,
                            .direction = "out",
                            .relay_envelope_id = std::nullopt,
                            .status = status,
                            .body = sealed_body};
  return store::put_chat_message(db, row).has_value();
}

// The blob id that a file row's sealed copy is stored under: nothing for a text, a row without
// a blob yet, or one that does not open.
std::optional<std::string> attachment_blob_of(OpenStore& open, std::string_view message_id) {
  // The message id alone first yields the chat it belongs to, and the row is then read by chat and
  // id together.
  auto route = store::chat_message_route(open.db, message_id);
  // Two failures are tested at each lookup: the outer value is empty when the read failed, the
  // inner one when there is no such row. Both end as no blob.
  if (!route || !*route) return std::nullopt;
  auto row = store::chat_message_in(open.db, (*route)->chat_id, message_id);
  if (!row || !*row) return std::nullopt;
  auto body = messaging::decrypt_history(open.history_key, (*row)->encrypted_body_blob);
  if (!body) return std::nullopt;
  auto descriptor = messaging::parse_attachment(body->view());
  if (!descriptor || descriptor->blob_id.empty()) return std::nullopt;
  // The blob id is a member of a local, which a plain return would copy, so the move is spelled
  // out.
  return std::move(descriptor->blob_id);
}

}  // namespace

std::optional<MessagingWorker> MessagingWorker::spawn_with_transport_policy(
    const std::filesystem::path& profile_dir, const base::Secret<32>& database_key,
    const messaging::HistoryKey& history_key, std::optional<MailboxRefresh> mailbox_refresh,
    TransportPolicy transport_policy, std::optional<NetworkActivity> network_activity,
    WorkerBody body) {
  return spawn_with_policies(profile_dir, database_key, history_key,
                             WorkerPolicies{std::move(mailbox_refresh), std::move(transport_policy),
                                            std::move(network_activity)},
                             std::move(body));
}

std::optional<MessagingWorker> MessagingWorker::spawn_with_policies(
    const std::filesystem::path& profile_dir, const base::Secret<32>& database_key,
    const messaging::HistoryKey& history_key, WorkerPolicies policies, WorkerBody body) {
  // Opened before any channel or thread exists, so a database that does not open ends the spawn
  // with nothing to undo. This connection stays with the handle; the worker is given the profile
  // directory and a clone of the key instead.
  auto db = vaultflow::open_db(profile_dir, database_key);
  if (!db.has_value()) return std::nullopt;

  auto [job_sender, job_receiver] = make_channel<Job>();
  auto [event_sender, event_receiver] = make_channel<UiEvent>();
  auto [ready_sender, ready_receiver] = make_channel<bool>();
  auto flags = std::make_shared<CancellationFlags>();
  auto wipe_generation = std::make_shared<WipeGeneration>();

  // std::function wants a copyable callable, so the move-only start travels behind a pointer.
  auto start = std::make_shared<std::optional<WorkerStart>>(
      WorkerStart{.jobs = std::move(job_receiver),
                  .events = std::move(event_sender),
                  .ready = ready_sender,
                  .profile_dir = profile_dir,
                  .database_key = database_key.clone(),
                  .history_key = history_key.clone(),
                  .control = WorkerControl{.flags = flags,
                                           .wipe_generation = wipe_generation,
                                           .mailbox_refresh = std::move(policies.mailbox_refresh),
                                           .transport_policy = std::move(policies.transport_policy),
                                           .network_activity = std::move(policies.network_activity),
                                           .wiped_queue_drains = policies.wiped_queue_drains,
                                           .fetch_cycle = std::move(policies.fetch_cycle)}});
  auto thread = WorkerThread::spawn(
      kWorkerThreadName, kWorkerStackBytes,
      [start, body = std::move(body), ready = std::move(ready_sender)](std::stop_token) {
        // The start is moved onto the thread's own stack and the shared slot emptied, so the body
        // is the sole owner of the keys and channel ends. The callable can therefore run only
        // once: a second call would find an empty optional.
        WorkerStart taken = std::move(**start);
        start->reset();
        // A body that fails by an exception has not started: the spawner hears false.
        try {
          body(std::move(taken));
        } catch (...) {
          // The callable keeps its own ready sender because the one in the start has gone into the
          // body by now. If the body already answered true and throws later, this extra false is
          // not read by the spawner, which receives just once.
          ready.send(false);
          throw;
        }
      });
  // Gives up the spawner's share of the start, so that this function does not keep the key clones
  // and channel ends alive while it waits.
  start.reset();
  if (!thread) return std::nullopt;

  // No time limit: the worker answers once its start-up is done, or its thread ends.
  std::optional<bool> ready = ready_receiver.recv();
  // An empty answer means that the senders went away without one, and is treated like false. The
  // thread is joined first, so a failed spawn leaves no worker running behind the caller.
  if (!ready || !*ready) {
    thread->join();
    return std::nullopt;
  }
  // The flags and the wipe generation are shared pointers whose other copies went to the worker,
  // so both sides see the same objects. The drains were copied into the worker's control above,
  // which is why the originals can be moved here.
  return MessagingWorker(std::move(job_sender), std::move(event_receiver),
                         std::make_shared<HandleStore>(OpenStore{
                             std::move(*db), history_key.clone(), profile_dir / "attachments"}),
                         std::move(flags), std::move(wipe_generation),
                         std::move(policies.wiped_queue_drains), std::move(*thread));
}

MessagingWorker::MessagingWorker(Sender<Job> jobs, Receiver<UiEvent> events,
                                 std::shared_ptr<HandleStore> store,
                                 std::shared_ptr<CancellationFlags> flags,
                                 std::shared_ptr<WipeGeneration> wipe_generation,
                                 WipedQueueDrains wiped_queue_drains, WorkerThread thread)
    : jobs_(std::move(jobs)),
      events_(std::move(events)),
      store_(std::move(store)),
      flags_(std::move(flags)),
      wipe_generation_(std::move(wipe_generation)),
      wiped_queue_drains_(std::move(wiped_queue_drains)),
      thread_(std::move(thread)),
      alive_(true) {}

// Taking alive_ from the source is what makes its destructor harmless: shutdown returns at once
// there, before it would reach the flags, store and thread that have moved here.
MessagingWorker::MessagingWorker(MessagingWorker&& other) noexcept
    : jobs_(std::move(other.jobs_)),
      events_(std::move(other.events_)),
      store_(std::move(other.store_)),
      flags_(std::move(other.flags_)),
      wipe_generation_(std::move(other.wipe_generation_)),
      wiped_queue_drains_(std::move(other.wiped_queue_drains_)),
      thread_(std::move(other.thread_)),
      alive_(std::exchange(other.alive_, false)),
      seen_offline_(other.seen_offline_) {}

MessagingWorker::~MessagingWorker() { shutdown(); }

void MessagingWorker::shutdown() {
  // Makes a second call do nothing, as when the destructor runs after an explicit shutdown.
  if (!alive_) return;
  // Raised before the lock is taken, so a send that gets the lock after this is refused by
  // accepting. A send that already holds it finishes its journal write and its post first, because
  // the store cannot be emptied until it lets go.
  flags_->raise_stop();
  {
    // Takes the lock even in its broken state, so that the key is wiped and the connection closed
    // in that case too.
    auto lock = store_->lock_even_if_broken();
    lock.open().reset();  // closes the connection and wipes the history key
  }
  // Goes straight to post, since accepting would refuse by now. If the worker has already ended,
  // the post fails and the join below still collects the thread.
  post(Job{jobs::Shutdown{}});
  thread_->join();
  alive_ = false;
}

// The result shares this handle's store rather than opening another, so once shutdown has run, it
// finds the store empty.
WipeHandle MessagingWorker::wipe_handle() const {
  return WipeHandle{jobs_, store_, flags_, wipe_generation_, wiped_queue_drains_};
}

bool MessagingWorker::post(Job job) const { return jobs_.send(std::move(job)); }

// Takes the lock as an argument because the open store may be looked at only while it is held.
// Callers keep the same lock through the journal write and the post, so the store they checked
// cannot be closed in between.
bool MessagingWorker::accepting(HandleStore::Lock& lock) {
  return lock.open().has_value() && alive_ && !flags_->stop_raised() && !flags_->cancel_raised();
}

Refusal MessagingWorker::send_msg(std::string_view relay, const TransportConfig& transport,
                                  std::string_view contact_id, std::string_view contact_mailbox,
                                  std::string_view sender_id, std::string_view chat_id,
                                  std::string_view message_id, std::string_view text) {
  auto lock = store_->lock();
  if (!lock) return kRefusedStoreLock;
  if (!accepting(*lock)) return kRefusedLock;
  OpenStore& open = *lock->open();

  AcceptedSend record{.contact_id = std::string(contact_id),
                      .contact_mailbox = std::string(contact_mailbox),
                      .sender_id = std::string(sender_id),
                      .chat_id = std::string(chat_id),
                      .message_id = std::string(message_id),
                      .text = std::string(text),
                      .accepted_at = messaging::unix_now_secs()};
  // On success the value tells whether the message is new, and it travels in the job as
  // new_message. On failure nothing is posted.
  auto fresh = send_record::record_send(open.db, open.history_key, record);
  if (!fresh) return fresh.error();
  return post_send(open, RelayTarget{std::string(relay), transport}, std::move(record), *fresh);
}

Refusal MessagingWorker::retry_msg(std::string_view relay, const TransportConfig& transport,
                                   std::string_view contact_id, std::string_view contact_mailbox,
                                   std::string_view sender_id, std::string_view chat_id,
                                   std::string_view message_id) {
  auto lock = store_->lock();
  if (!lock) return kRefusedStoreLock;
  if (!accepting(*lock)) return kRefusedLock;
  OpenStore& open = *lock->open();

  // The record carries no text: the one to be sent is what record_retry hands back. It is also
  // told whether a kept copy of a file exists for this message, since a file cannot be sent again
  // from its row alone.
  auto retried =
      send_record::record_retry(open.db, open.history_key,
                                AcceptedSend{.contact_id = std::string(contact_id),
                                             .contact_mailbox = std::string(contact_mailbox),
                                             .sender_id = std::string(sender_id),
                                             .chat_id = std::string(chat_id),
                                             .message_id = std::string(message_id),
                                             .accepted_at = messaging::unix_now_secs()},
                                kept_file::kept(open.media_dir, message_id));
  if (!retried) return retried.error();
  // Reported as success, because posting again would queue the same message twice.
  if (!*retried) return std::nullopt;  // on its way already
  return post_send(open, RelayTarget{std::string(relay), transport}, std::move(**retried), false);
}

Refusal MessagingWorker::post_send(OpenStore& open, RelayTarget target, AcceptedSend record,
                                   bool new_message) {
  // The record moves into the job, so a copy is needed to withdraw it should the post fail.
  AcceptedSend kept = record;
  return post_journalled(
      open, kept,
      Job{jobs::SendMsg{
          .target = std::move(target), .message = std::move(record), .new_message = new_message}});
}

// The caller must have journalled the record and must still hold the store lock. A failed
// withdrawal is reported in place of the closed queue, because the record may then still be in the
// journal.
Refusal MessagingWorker::post_journalled(OpenStore& open, const AcceptedSend& record, Job job) {
  if (post(std::move(job))) return std::nullopt;
  // The worker is gone: nothing will send the message, so it must not stay journalled.
  if (auto withdrawn = send_record::withdraw(open.db, record); !withdrawn) return withdrawn.error();
  return kRefusedQueueClosed;
}

// The job is built before the lock is taken, so a refusal simply destroys it. Unlike send_msg,
// this does not pass on whether the record is new.
Refusal MessagingWorker::journal_and_post(const AcceptedSend& record, Job job) {
  auto lock = store_->lock();
  if (!lock) return kRefusedStoreLock;
  if (!accepting(*lock)) return kRefusedLock;
  OpenStore& open = *lock->open();
  auto recorded = send_record::record_send(open.db, open.history_key, record);
  if (!recorded) return recorded.error();
  return post_journalled(open, record, std::move(job));
}

base::Result<send_record::Deletion, std::string_view> MessagingWorker::delete_msg(
    std::string_view message_id) {
  auto lock = store_->lock();
  if (!lock) return base::fail(kRefusedStoreLock);
  if (!accepting(*lock)) return base::fail(kRefusedLock);
  OpenStore& open = *lock->open();
  // Read before the deletion, because the blob id is found only inside the encrypted row that is
  // about to go.
  const std::optional<std::string> blob = attachment_blob_of(open, message_id);
  auto deleted = send_record::delete_message(open.db, message_id);
  // Files are removed only after the row is gone. If the deletion fails or finds no such message,
  // both copies stay where they are.
  if (deleted && *deleted != send_record::Deletion::NotStored) {
    kept_file::forget(open.media_dir, message_id);
    if (blob) {
      std::error_code ec;
      // A received or sent attachment may have a second file under its blob id, apart from the
      // kept copy. A removal that fails does not change the result.
      std::filesystem::remove(media::media_path(open.media_dir, *blob), ec);
    }
  }
  return deleted;
}

// Acts on the change from offline to online, not on the state. Calls with false, false, true, true
// post a single resume, at the third call.
void MessagingWorker::network_seen(bool online, RelayTarget target) {
  const bool was_offline = seen_offline_;
  seen_offline_ = !online;
  if (online && was_offline) resume_pending_sends(std::move(target));
}

Refusal MessagingWorker::send_file(std::string_view relay, const TransportConfig& transport,
                                   std::string_view contact_id, std::string_view contact_mailbox,
                                   std::string_view sender_id, std::string_view chat_id,
                                   std::string_view message_id, OutgoingFile file) {
  // Every return without a posted job drops `file`, which wipes the staged copy.
  auto lock = store_->lock();
  if (!lock) return kRefusedStoreLock;
  if (!accepting(*lock)) return kRefusedLock;
  OpenStore& open = *lock->open();

  // Name and size are taken from the staged file while this function still owns it. They form the
  // row's body, so the chat can show the file before it is sent.
  auto described = ::picked_content::describe(file.path().string());
  const base::Bytes body = messaging::attachment_row_body(described.name, described.size);
  AcceptedSend record{.contact_id = std::string(contact_id),
                      .contact_mailbox = std::string(contact_mailbox),
                      .sender_id = std::string(sender_id),
                      .chat_id = std::string(chat_id),
                      .message_id = std::string(message_id),
                      .accepted_at = messaging::unix_now_secs(),
                      .file = described.name};
  // Kept before it is journalled, so that a journalled file can always be sent again; one that
  // cannot be kept is sent from the picked file alone.
  (void)kept_file::keep(open.history_key, open.media_dir, message_id, file.path().string());
  auto recorded = send_record::record_send(open.db, open.history_key, record, body);
  if (!recorded) return recorded.error();

  // The record is copied into the job, not moved, because a failed post still needs it for the
  // withdrawal. The file is moved last, after its path has been read for the description and the
  // kept copy.
  jobs::SendFile job{.target = RelayTarget{std::string(relay), transport},
                     .message = record,
                     .file = std::move(file)};
  if (post(Job{std::move(job)})) return std::nullopt;
  // The worker is gone: the row is "Failed" and stays to be sent again from its kept copy.
  if (auto withdrawn = send_record::withdraw(open.db, record); !withdrawn) return withdrawn.error();
  return kRefusedQueueClosed;
}

Refusal MessagingWorker::group_send(RelayTarget target, std::string group_id,
                                    std::string own_mailbox, std::string message_id,
                                    std::string text) {
  const std::string chat_id = groups::group_chat_id(group_id);
  // The group's chat id also stands as the contact id, and the mailbox of a single contact stays
  // empty. The record copies its strings first, as the job below moves the originals away.
  const AcceptedSend record{.contact_id = chat_id,
                            .sender_id = own_mailbox,
                            .chat_id = chat_id,
                            .message_id = message_id,
                            .text = text,
                            .accepted_at = messaging::unix_now_secs(),
                            .group_id = group_id};
  return journal_and_post(
      record, Job{jobs::GroupSend{std::move(target), std::move(group_id), std::move(own_mailbox),
                                  std::move(message_id), std::move(text)}});
}

Refusal MessagingWorker::mls_send(RelayTarget target, std::string group_id, std::string message_id,
                                  std::string text) {
  const std::string chat_id = mls_chat_id(group_id);
  // Sets mls_group where group_send sets group_id, and leaves the sender id empty. The two fields
  // tell the kinds of group apart in the journal.
  const AcceptedSend record{.contact_id = chat_id,
                            .chat_id = chat_id,
                            .message_id = message_id,
                            .text = text,
                            .accepted_at = messaging::unix_now_secs(),
                            .mls_group = group_id};
  return journal_and_post(record, Job{jobs::MlsSend{std::move(target), std::move(group_id),
                                                    std::move(message_id), std::move(text)}});
}

Refusal MessagingWorker::group_send_file(RelayTarget target, std::string group_id,
                                         std::string own_mailbox, std::string message_id,
                                         OutgoingFile file) {
  // Every return without a posted job drops `file`, which wipes the staged copy.
  auto lock = store_->lock();
  if (!lock) return kRefusedStoreLock;
  if (!accepting(*lock)) return kRefusedLock;
  OpenStore& open = *lock->open();

  auto described = ::picked_content::describe(file.path().string());
  const base::Bytes body = messaging::attachment_row_body(described.name, described.size);
  const std::string chat_id = groups::group_chat_id(group_id);
  const AcceptedSend record{.contact_id = chat_id,
                            .sender_id = own_mailbox,
                            .chat_id = chat_id,
                            .message_id = message_id,
                            .accepted_at = messaging::unix_now_secs(),
                            .file = described.name,
                            .group_id = group_id};
  // Kept before it is journalled, as a one-to-one file is; a group row is never retried, so
  // the copy goes with any send that does not go ahead.
  (void)kept_file::keep(open.history_key, open.media_dir, message_id, file.path().string());
  auto recorded = send_record::record_send(open.db, open.history_key, record, body);
  if (!recorded) {
    // The copy was written before the record, so a refusal here has to take it away again.
    kept_file::forget(open.media_dir, message_id);
    return recorded.error();
  }
  // The record is const and is copied into the job, which leaves it whole for the withdrawal
  // below.
  if (post(Job{jobs::GroupSendFile{std::move(target), record, std::move(file)}}))
    return std::nullopt;
  // The worker is gone: nothing will send the file, so it must not stay journalled.
  kept_file::forget(open.media_dir, message_id);
  if (auto withdrawn = send_record::withdraw(open.db, record); !withdrawn) return withdrawn.error();
  return kRefusedQueueClosed;
}

// Stores a message that was never accepted for sending as a failed row in its chat. No job is
// posted and send_record is not involved.
Refusal MessagingWorker::record_refused_send(std::string_view chat_id, std::string_view message_id,
                                             std::string_view text) {
  return record_refused_row(chat_id, message_id, base::as_bytes(text));
}

Refusal MessagingWorker::record_refused_file(std::string_view chat_id, std::string_view message_id,
                                             const ::picked_content::Description& attachment) {
  // The body is a temporary passed on as a view. It lives until the whole call has returned, which
  // is long enough because record_refused_row seals it into its own buffer.
  return record_refused_row(chat_id, message_id,
                            messaging::attachment_row_body(attachment.name, attachment.size));
}

Refusal MessagingWorker::record_refused_row(std::string_view chat_id, std::string_view message_id,
                                            base::ByteView body) {
  auto lock = store_->lock();
  if (!lock) return kRefusedStoreLock;
  if (!accepting(*lock)) return kRefusedLock;
  OpenStore& open = *lock->open();
  // Held in a local because the row refers to these bytes by view until the write is done.
  base::Bytes sealed = messaging::encrypt_history(open.history_key, body);
  if (!stores_the_row(open.db, chat_id, message_id, store::kStatusFailed, sealed))
    return kRefusedStoreWrite;
  return std::nullopt;
}

std::optional<UiEvent> MessagingWorker::try_recv() {
  auto got = events_.try_recv();
  // Anything but an event gives nullopt, so the caller cannot tell from it why there was none.
  if (auto* event = std::get_if<UiEvent>(&got)) return std::move(*event);
  return std::nullopt;
}

std::vector<UiEvent> MessagingWorker::poll_events() {
  // Events come out in the order received, and one that arrives while the loop runs is included.
  std::vector<UiEvent> drained;
  while (auto event = try_recv()) drained.push_back(std::move(*event));
  return drained;
}

}  // namespace messenger_app::runtime
