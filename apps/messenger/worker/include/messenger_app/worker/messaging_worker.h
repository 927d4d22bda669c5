// MessagingWorker: the handle that the session backend keeps for each unlocked identity. Its
// start opens a second connection to the identity's database, creates the job, event and ready
// channels and the "messaging-worker" thread, and waits for the thread's ready answer. Every
// posting method builds one job and returns at once; a job posted after the worker has gone is
// dropped silently. Text and file sends are stored first on the handle's own connection, so
// they survive a worker that is gone. The handle is used under the session backend's lock; its
// store mutex serialises its own database work, and channels are its only other contact with
// the worker thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.h"
#include "messenger_app/messaging/history.h"
#include "messenger_app/runtime/channel.h"
#include "messenger_app/runtime/worker_thread.h"
#include "messenger_app/worker/handle_store.h"
#include "messenger_app/worker/job.h"
#include "messenger_app/worker/send_record.h"
#include "messenger_app/worker/ui_event.h"
#include "messenger_app/worker/wipe_handle.h"
#include "messenger_app/worker/worker_control.h"
#include "picked_content/picked_content.h"

namespace messenger_app::runtime {

// The handle's refusal codes.
inline constexpr std::string_view kRefusedLock = "lock";
inline constexpr std::string_view kRefusedStoreLock = "send-store-lock";
inline constexpr std::string_view kRefusedStoreRead = "send-store-read";
inline constexpr std::string_view kRefusedStoreFormat = "send-store-format";
inline constexpr std::string_view kRefusedStoreWrite = "send-store-write";
inline constexpr std::string_view kRefusedStoreRemove = "send-store-remove";
inline constexpr std::string_view kRefusedQueueClosed = "send-queue-closed";

// Nothing when the send was stored (and, for sends, posted); else the refusal code. A refusal
// leaves the person's text unsent, so the compiler refuses a call that drops it unread.
struct [[nodiscard]] Refusal : std::optional<std::string_view> {
  using std::optional<std::string_view>::optional;
  bool operator==(const Refusal&) const = default;
};

// Everything the worker thread takes over at start.
struct WorkerStart {
  Receiver<Job> jobs;
  Sender<UiEvent> events;
  Sender<bool> ready;  // one answer: true once start-up succeeded, false when it failed
  std::filesystem::path profile_dir;
  base::Secret<32> database_key;
  messaging::HistoryKey history_key;
  WorkerControl control;
};

// The thread's body: the worker's main loop in the program, a stand-in in tests.
using WorkerBody = std::function<void(WorkerStart)>;

struct WorkerPolicies {
  std::optional<MailboxRefresh> mailbox_refresh;
  TransportPolicy transport_policy;  // empty: none
  std::optional<NetworkActivity> network_activity;
  WipedQueueDrains wiped_queue_drains;    // empty functions: no such queue to drain
  std::optional<FetchCycle> fetch_cycle;  // none: no fetch on the worker's own clock
};

class MessagingWorker {
 public:
  // Opens the identity's database in `profile_dir`, starts `body` on the worker thread and
  // waits for its ready answer. Nothing when the database does not open, the thread cannot be
  // made, or the body answers false, throws or ends without answering; in those cases the
  // thread has been joined before the call returns.
  static std::optional<MessagingWorker> spawn_with_policies(
      const std::filesystem::path& profile_dir, const base::Secret<32>& database_key,
      const messaging::HistoryKey& history_key, WorkerPolicies policies, WorkerBody body);
  static std::optional<MessagingWorker> spawn_with_transport_policy(
      const std::filesystem::path& profile_dir, const base::Secret<32>& database_key,
      const messaging::HistoryKey& history_key, std::optional<MailboxRefresh> mailbox_refresh,
      TransportPolicy transport_policy, std::optional<NetworkActivity> network_activity,
      WorkerBody body);

  MessagingWorker(MessagingWorker&& other) noexcept;
  MessagingWorker& operator=(MessagingWorker&&) = delete;
  // Runs shutdown.
  ~MessagingWorker();

  // Posting: one job each, with the payload given.
  void refresh_mailbox();
  void resume_pending_sends(RelayTarget target);
  void resume_registration_confirms(TransportConfig transport);
  void sync(RelayTarget target, std::string chat_id);
  void sync_all(RelayTarget target);
  void publish(RelayTarget target, std::string own_mailbox);
  void group_sync(RelayTarget target, std::string own_mailbox, base::SecretBytes owner_token);
  void group_distribute(RelayTarget target, std::string group_id, std::string own_mailbox);
  void group_rekey(RelayTarget target, std::string group_id, std::string own_mailbox);
  void call_send(RelayTarget target, std::string contact_id, std::string chat_id,
                 std::string contact_mailbox, std::string own_mailbox, std::string signal);
  void md_register(RelayTarget target);
  void md_sync(RelayTarget target);
  // The name and each member entry "contact:mailbox" are trimmed; an entry without text on
  // both sides of its first ":" is skipped.
  void mls_create(RelayTarget target, std::string_view name, std::span<const std::string> members);
  void mls_remove(RelayTarget target, std::string group_id, std::string_view member_mailbox);
  void registration_confirm_again(TransportConfig transport, bool not_default_compartment,
                                  bool ghost_compartment, std::vector<std::string> gateways,
                                  std::string network, std::string txid);
  void registration_register(TransportConfig transport, std::string relay, std::string gateway,
                             std::string network, bool not_default_compartment,
                             bool ghost_compartment);
  void registration_resolve(TransportConfig transport, std::string gateway, bool by_commitment,
                            std::string key);
  void payment_balance(TransportConfig transport, std::string network, std::string gateway);
  void registration_history(TransportConfig transport, std::string network, std::string gateway);
  void payment_history(TransportConfig transport, std::string network, std::string gateway);
  void relay_stake(TransportConfig transport, std::string network,
                   std::vector<std::string> gateways);
  void relay_dereg(TransportConfig transport, std::string network,
                   std::vector<std::string> gateways);
  void publish_device_list(RelayTarget target);
  void cover_ping(RelayTarget target, std::string own_mailbox);
  void rotate_identity(TransportConfig transport, std::string network, std::string gateway,
                       std::string relay);
  void retry_deactivation(TransportConfig transport, std::string network, std::string gateway);

  // Post the trust jobs; each answers on the returned channel once it has run (closed unanswered
  // when the job is dropped), so that the list the person looks at next already shows it.
  Receiver<TrustReply> accept_contact(std::string contact_id);
  Receiver<TrustReply> decline_contact(std::string contact_id);
  Receiver<TrustReply> accept_changed_key(std::string contact_id);

  WipeHandle wipe_handle() const;
  // The worker's flags, raised by shutdown (`stop`) and by wipes (`cancel`); any thread reads.
  std::shared_ptr<const CancellationFlags> stop_flag() const { return flags_; }

  // Journals the text and stores its row "Sending" in one transaction, then posts the send.
  Refusal send_msg(std::string_view relay, const TransportConfig& transport,
                   std::string_view contact_id, std::string_view contact_mailbox,
                   std::string_view sender_id, std::string_view chat_id,
                   std::string_view message_id, std::string_view text);
  // Retry of the chat's outgoing text `message_id` that ended "Not sent" or waits for the
  // network: journalled again from its row under the same id, so that the contact, who drops a
  // repeat by its id, never gets it twice; its row "Sending", then the send posted. A file row
  // goes again from its kept copy. Nothing to do for a message on its way already;
  // send_record::kRefusedNotRetryable for any other row, and a file row whose file is not kept.
  Refusal retry_msg(std::string_view relay, const TransportConfig& transport,
                    std::string_view contact_id, std::string_view contact_mailbox,
                    std::string_view sender_id, std::string_view chat_id,
                    std::string_view message_id);
  // Delete of a message, whatever its chat or state (send_record::delete_message): what it
  // did, or a refusal code. A file row's sealed copies go with it.
  base::Result<send_record::Deletion, std::string_view> delete_msg(std::string_view message_id);
  // What the network status shows now: when it turns online after it was seen offline, every
  // journalled send goes at once through `target`, those waiting for the network among them.
  void network_seen(bool online, RelayTarget target);
  // Keeps the file sealed (kept_file.h), journals its send with the attachment row "Sending",
  // then posts the send; the staged copy is wiped whenever no job was posted.
  Refusal send_file(std::string_view relay, const TransportConfig& transport,
                    std::string_view contact_id, std::string_view contact_mailbox,
                    std::string_view sender_id, std::string_view chat_id,
                    std::string_view message_id, OutgoingFile file);
  // Journals the MLS group text with its row "Sending" in one transaction, then posts its
  // send; its first attempt seals it, every later one sends that same payload (send_record.h).
  Refusal mls_send(RelayTarget target, std::string group_id, std::string message_id,
                   std::string text);
  // Journals the group text with its row "Sending" in one transaction, then posts its send;
  // its later attempts send the copies it keeps (send_record.h).
  Refusal group_send(RelayTarget target, std::string group_id, std::string own_mailbox,
                     std::string message_id, std::string text);
  // Keeps the file sealed, journals its send with the attachment row "Sending", then posts it:
  // its first attempts upload the file, from the pick or the kept copy, until a relay took it;
  // the message that carries it goes then as a group text does. The staged copy is wiped
  // whenever no job was posted.
  Refusal group_send_file(RelayTarget target, std::string group_id, std::string own_mailbox,
                          std::string message_id, OutgoingFile file);
  // Store the outgoing row "Failed" for a send whose job was not queued.
  Refusal record_refused_send(std::string_view chat_id, std::string_view message_id,
                              std::string_view text);
  Refusal record_refused_file(std::string_view chat_id, std::string_view message_id,
                              const ::picked_content::Description& attachment);

  // The next event without waiting; nothing when none is queued or the worker has gone.
  std::optional<UiEvent> try_recv();
  // Every queued event, oldest first.
  std::vector<UiEvent> poll_events();

  // Stops and cancels the running job, closes the store, posts the shutdown job and joins the
  // thread. Does nothing on a handle that is already shut down.
  void shutdown();

 private:
  MessagingWorker(Sender<Job> jobs, Receiver<UiEvent> events, std::shared_ptr<HandleStore> store,
                  std::shared_ptr<CancellationFlags> flags,
                  std::shared_ptr<WipeGeneration> wipe_generation,
                  WipedQueueDrains wiped_queue_drains, WorkerThread thread);

  bool post(Job job) const;
  // Whether stores may go ahead: open, alive, neither stopped nor cancelled.
  bool accepting(HandleStore::Lock& lock);
  Refusal record_refused_row(std::string_view chat_id, std::string_view message_id,
                             base::ByteView body);
  // Posts the send job of a journalled send; one the worker cannot take is withdrawn.
  Refusal post_send(OpenStore& open, RelayTarget target, AcceptedSend record, bool new_message);
  // Posts `job`, which sends the journalled `record`; withdrawn when the worker cannot take it.
  Refusal post_journalled(OpenStore& open, const AcceptedSend& record, Job job);
  // Journals a group's `record` with its row "Sending", then posts `job` that sends it.
  Refusal journal_and_post(const AcceptedSend& record, Job job);

  Sender<Job> jobs_;
  Receiver<UiEvent> events_;
  std::shared_ptr<HandleStore> store_;
  std::shared_ptr<CancellationFlags> flags_;
  std::shared_ptr<WipeGeneration> wipe_generation_;
  WipedQueueDrains wiped_queue_drains_;
  std::optional<WorkerThread> thread_;
  bool alive_ = false;
  bool seen_offline_ = false;  // the network status last seen, under the session lock
};

}  // namespace messenger_app::runtime
