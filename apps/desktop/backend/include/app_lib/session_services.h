// SessionServices: the one seam through which the session backend calls the subsystems it
// starts but does not own: the core's session (its face, messenger_app/face/session.h, into
// which the rest of this seam moves family by family), the messaging worker, device pairing,
// the network bootstrap and relay list and the registration commands.
// The desktop program passes the real services; tests pass a recording fake. Called with the
// AppState lock held, on the thread of the command that holds it, unless a method says otherwise.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/secret.h"
#include "messenger_app/face/events.h"
#include "messenger_app/face/session.h"
#include "messenger_app/face/texts.h"
#include "messenger_app/face/worker.h"
#include "messenger_relay_client/transport_config.h"

namespace messenger_store {
class EncryptedDb;
}

namespace app_lib {

class AppHandle;
struct Backend;
struct RelayTarget;

// The kinds of messaging data a wipe erases.
struct WipeChoice {
  bool messages = false;
  bool contacts = false;
  bool groups = false;
  bool any() const { return messages || contacts || groups; }
};

// Wipes through a running worker: cancels its network job, has it wipe, and after 0.5 s
// without its reply wipes the store itself. Usable without the AppState lock and after the
// worker is gone; any thread.
using WipeHandle = std::function<base::Result<void, std::string>(WipeChoice)>;

// The worker's one reply to the acceptance of a changed key: nothing when accepted, else the
// text to show.
using KeyAcceptanceReply = std::optional<std::string>;

// Nothing when the worker stored (and posted) a send; else its refusal code, which the commands
// answer as it is. Never dropped unread: the compiler refuses a call that ignores it.
struct [[nodiscard]] SendRefusal : std::optional<std::string> {
  using std::optional<std::string>::optional;
  bool operator==(const SendRefusal&) const = default;
};

// What a Delete did: kDeletedNeverSent (no relay had taken the message, and nothing will send
// it now) or kDeletedOnThisDevice (it had left, or had come in: only this device's copy went);
// nothing when no message had the id.
using MessageDeletion = std::optional<std::string>;
inline constexpr std::string_view kDeletedNeverSent = "never-sent";
inline constexpr std::string_view kDeletedOnThisDevice = "this-device";

// A running messaging worker of one identity; dropping it shuts the worker down and waits for
// its thread.
class SessionWorker {
 public:
  virtual ~SessionWorker() = default;
  // The directory of the identity it works for.
  virtual const std::filesystem::path& profile_dir() const = 0;
  virtual WipeHandle wipe_handle() = 0;
  // Posts the publication of this identity's prekey bundle for `own_mailbox` through `target`;
  // its outcome arrives later as a worker event.
  virtual void publish(const RelayTarget& target, std::string own_mailbox) = 0;
  // Posts a mailbox refresh (the relay list of the identity's mailbox read again).
  virtual void refresh_mailbox() = 0;
  // The worker's flags, shared: `stop_raised()` once the worker is told to stop. Background
  // work for this identity reads it to give up; any thread.
  virtual std::shared_ptr<const messenger_app::face::CancellationFlags> stop_flag() const = 0;
  // Post the acceptance or the decline of the contact's request; their outcome is seen in the
  // contact's trust.
  virtual void accept_contact(std::string contact_id) = 0;
  virtual void decline_contact(std::string contact_id) = 0;
  // Posts the acceptance of the contact's changed identity key; exactly one reply arrives on
  // the returned channel, which is closed unanswered when the worker stops first.
  virtual messenger_app::face::Receiver<KeyAcceptanceReply> accept_changed_key(
      std::string contact_id) = 0;

  // One-to-one sends, stored on the worker's own connection under its store lock (taken after
  // the caller's AppState lock): the text journalled and its row "Sending", then the send job
  // posted; the file's row "Sending", then the file job posted (the file is wiped when nothing
  // was posted).
  virtual SendRefusal send_msg(const RelayTarget& target, std::string_view contact_id,
                               std::string_view contact_mailbox, std::string_view sender_id,
                               std::string_view chat_id, std::string_view message_id,
                               std::string_view text) = 0;
  virtual SendRefusal send_file(const RelayTarget& target, std::string_view contact_id,
                                std::string_view contact_mailbox, std::string_view sender_id,
                                std::string_view chat_id, std::string_view message_id,
                                messenger_app::face::OutgoingFile file) = 0;
  // Retry of the chat's outgoing text that ended "Not sent" or waits for the network, under its
  // own id: journalled again from its row, its row "Sending", the send posted.
  virtual SendRefusal retry_msg(const RelayTarget& target, std::string_view contact_id,
                                std::string_view contact_mailbox, std::string_view sender_id,
                                std::string_view chat_id, std::string_view message_id) = 0;
  // Delete of a message, whatever its chat or state; what a text no relay took kept to send it
  // goes with it. What it did, or the refusal code.
  virtual base::Result<MessageDeletion, std::string> delete_msg(std::string_view message_id) = 0;
  // What the network status shows: once it turns online after it was seen offline, every
  // journalled send goes at once through `target`.
  virtual void network_seen(bool online, const RelayTarget& target) = 0;
  // The outgoing row "Failed" of a send refused before it reached the worker.
  virtual SendRefusal record_refused_send(std::string_view chat_id, std::string_view message_id,
                                          std::string_view text) = 0;
  virtual SendRefusal record_refused_file(
      std::string_view chat_id, std::string_view message_id,
      const messenger_app::messaging::picked_content::Description& attachment) = 0;
  // Post the one-chat sync and the account-wide sync (a queued one absorbs the next); a closed
  // queue drops them silently.
  virtual void sync(const RelayTarget& target, std::string chat_id) = 0;
  virtual void sync_all(const RelayTarget& target) = 0;
  // The next event the worker reported, without waiting; nothing when none is queued.
  virtual std::optional<messenger_app::face::Event> try_recv() = 0;

  // Group jobs, posted in the name of `own_mailbox` through `target`; a closed queue drops them
  // silently. The file job owns the staged file from here on.
  virtual void group_send(const RelayTarget& target, std::string group_id, std::string own_mailbox,
                          std::string message_id, std::string text) = 0;
  virtual void group_send_file(const RelayTarget& target, std::string group_id,
                               std::string own_mailbox, std::string message_id,
                               messenger_app::face::OutgoingFile file) = 0;
  virtual void group_sync(const RelayTarget& target, std::string own_mailbox,
                          base::SecretBytes owner_token) = 0;
  virtual void group_distribute(const RelayTarget& target, std::string group_id,
                                std::string own_mailbox) = 0;
  virtual void group_rekey(const RelayTarget& target, std::string group_id,
                           std::string own_mailbox) = 0;
  // MLS jobs. `members` are "contact:mailbox" entries; the job keeps those with text on both
  // sides of the first ":", trimmed, and the trimmed name.
  virtual void mls_create(const RelayTarget& target, std::string_view name,
                          std::span<const std::string> members) = 0;
  virtual void mls_send(const RelayTarget& target, std::string group_id, std::string message_id,
                        std::string text) = 0;
  virtual void mls_remove(const RelayTarget& target, std::string group_id,
                          std::string_view member_mailbox) = 0;
  // The account's own devices, through `target`: the publication of this device's prekeys and
  // the account's signed device list, this device's registration for the mirror sync, and one
  // mirror sync of chats with the account's other devices. A closed queue drops them silently.
  virtual void publish_device_list(const RelayTarget& target) = 0;
  virtual void md_register(const RelayTarget& target) = 0;
  virtual void md_sync(const RelayTarget& target) = 0;
  // One call-signalling payload for the peer of `chat_id` at `chat_mailbox`, sealed end to end
  // by the worker, whose outcome arrives later as a "call" event; and one cover envelope into
  // the own mailbox. A closed queue drops them silently.
  virtual void call_send(const RelayTarget& target, std::string chat_id, std::string chat_mailbox,
                         std::string own_mailbox, std::string payload) = 0;
  virtual void cover_ping(const RelayTarget& target, std::string own_mailbox) = 0;
  // The payment account's balance and one page of its history, read from the payment gateway
  // `gateway` for the `network` label through `transport`; the outcome arrives later as a
  // worker event. A closed queue drops them silently.
  virtual void payment_balance(const messenger_relay_client::TransportConfig& transport,
                               std::string network, std::string gateway) = 0;
  virtual void payment_history(const messenger_relay_client::TransportConfig& transport,
                               std::string network, std::string gateway) = 0;

  // Chain jobs. The accepted sends re-queued on the current relay route, and the pending
  // on-chain confirmations continued on its transport; an identity's registration (paid
  // through `gateway`, its open bundle published to the relay of `relay`) and the renewed
  // confirmation of a broadcast transaction; a registration looked up by commitment or by
  // address; the registration history of the payment account; the retried deactivation of a
  // rotated-out identity. Outcomes arrive as worker events; a closed queue drops them silently.
  virtual void resume_pending_sends(const RelayTarget& target) = 0;
  virtual void resume_registration_confirms(
      const messenger_relay_client::TransportConfig& transport) = 0;
  virtual void registration_register(const RelayTarget& relay, std::string gateway,
                                     std::string network, bool private_layer,
                                     bool ghost_compartment) = 0;
  virtual void registration_confirm_again(const messenger_relay_client::TransportConfig& transport,
                                          bool private_layer, bool ghost_compartment,
                                          std::vector<std::string> gateways, std::string network,
                                          std::string txid) = 0;
  virtual void registration_resolve(const messenger_relay_client::TransportConfig& transport,
                                    std::string gateway, bool by_commitment, std::string key) = 0;
  virtual void registration_history(const messenger_relay_client::TransportConfig& transport,
                                    std::string network, std::string gateway) = 0;
  virtual void retry_deactivation(const messenger_relay_client::TransportConfig& transport,
                                  std::string network, std::string gateway) = 0;
  // The relay operator's stake and deregistration payments, tried on the gateways in order;
  // each outcome arrives later as a "relay_stake" event. A closed queue drops them silently.
  virtual void relay_stake(const messenger_relay_client::TransportConfig& transport,
                           std::string network, std::vector<std::string> gateways) = 0;
  virtual void relay_dereg(const messenger_relay_client::TransportConfig& transport,
                           std::string network, std::vector<std::string> gateways) = 0;
  // The identity's rotation: the registration of its next rotation number paid through
  // `gateway` for the `network` label (the new bundle published through `relay`), then the
  // signed tombstone of the old key once that registration is confirmed; its outcome arrives as
  // worker events. A closed queue drops it silently.
  virtual void rotate_identity(const RelayTarget& relay, std::string network,
                               std::string gateway) = 0;
};

// What a worker is started with.
struct WorkerSpawn {
  std::filesystem::path profile_dir;
  const base::Secret<32>& database_key;
  const base::Secret<32>& history_key;
  messenger_app::face::MailboxRefresh refresh;
  messenger_app::face::NetworkActivity network_activity;
  // The fetch cycle the worker keeps on its own clock; none: it fetches only when asked.
  std::optional<messenger_app::face::FetchCycle> fetch_cycle;
};

// How a network bootstrap went; `reason` for Rejected.
struct BootstrapOutcome {
  enum class Kind {
    Applied,
    Rejected,
    NothingToApply,
    AlreadyConfigured
  } kind = Kind::AlreadyConfigured;
  std::string reason;
};

class SessionServices {
 public:
  virtual ~SessionServices() = default;

  // The core's session, whose families the commands ask the core through.
  virtual messenger_app::face::Session& session() = 0;

  // Device pairing: asks the active worker to publish the account's device list with this device
  // in it; the error when it cannot be queued.
  virtual base::Result<void, std::string> queue_device_list_publish(Backend& backend) = 0;

  // Network bootstrap and relay list.
  virtual BootstrapOutcome bootstrap_from_defaults(
      messenger_store::EncryptedDb& db, const std::vector<std::filesystem::path>& config_dirs) = 0;
  virtual BootstrapOutcome bootstrap_from_external_anchors(messenger_store::EncryptedDb& db) = 0;
  virtual void prepare_on_unlock(messenger_store::EncryptedDb& db) = 0;
  virtual messenger_app::face::RefreshCallback refresh_mailbox_epoch() = 0;
  virtual messenger_app::face::RefreshCallback refresh_after_unlock() = 0;

  // The messaging worker: nothing when it could not start.
  virtual std::unique_ptr<SessionWorker> spawn_worker(WorkerSpawn spawn) = 0;
  // Asks the active worker to resume pending registration confirmations.
  virtual void resume_registration_confirms(Backend& backend) = 0;

  // The network's catch-up after an unlock: brings the relay swarms of the open identities
  // together, retries a pending identity-rotation recovery (on a thread of its own, which takes
  // the AppState lock only after the caller let it go) and publishes the own mailbox.
  virtual void converge_swarm_across_identities(Backend& backend) = 0;
  virtual void retry_pending_identity_rotation(const AppHandle& app) = 0;
  virtual void ensure_and_publish_mailbox(Backend& backend) = 0;
  // Starts the onion proxy on a thread of its own when the open profile needs one. Called
  // without the AppState lock; it takes the lock briefly itself and returns at once.
  virtual void maybe_start_arti_background(const AppHandle& app) = 0;
};

}  // namespace app_lib
