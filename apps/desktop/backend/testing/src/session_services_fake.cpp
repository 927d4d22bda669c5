/*
 * Lets tests run backend commands without real session work: the services and the workers they
 * spawn only note what they were asked and return the answers the test has set. A worker keeps no
 * log of its own but writes through a reference into the RecordingServices that spawned it, so the
 * services must outlive their workers. Message sends and refused rows go to `sends`, group,
 * device, registration and payment work to `jobs`, the rest mostly as text lines to `calls`. Order
 * is kept within each of these lists, but not between them.
 */
#include "app_lib/testing/session_services_fake.h"

#include <stdexcept>

#include "app_lib/app_state.h"
#include "messenger_app/face/core_session.h"

namespace app_lib::testing {
namespace {

// Says in the log when it is shut down, so tests see the order of starts and stops.
class RecordedWorker final : public SessionWorker {
 public:
  // The count is keyed by the last path component, so /a/p1 and /b/p1 would share the entry "p1".
  // The body reads dir_ because the parameter has already been moved from.
  RecordedWorker(RecordingServices& services, std::filesystem::path dir,
                 messenger_app::face::MailboxRefresh refresh)
      : services_(services), dir_(std::move(dir)), refresh_(std::move(refresh)) {
    ++services_.live_workers[dir_.filename().string()];
  }
  // The stop is raised first, so code still holding the flags learns of it. The map entry stays
  // with a count of zero after the last worker of a directory has gone.
  ~RecordedWorker() override {
    flags_->raise_stop();
    services_.calls.push_back("worker-stopped " + dir_.filename().string());
    --services_.live_workers[dir_.filename().string()];
  }
  const std::filesystem::path& profile_dir() const override { return dir_; }
  WipeHandle wipe_handle() override {
    if (services_.wipe) return services_.wipe;
    // Captures the log's address and not the worker, so the handle still works after the worker is
    // destroyed, as long as the services live. The wipe choice is not recorded.
    return [calls = &services_.calls](WipeChoice) -> base::Result<void, std::string> {
      calls->push_back("wipe");
      return base::ok();
    };
  }
  void publish(const RelayTarget& target, std::string own_mailbox) override {
    services_.calls.push_back("publish " + dir_.filename().string() + " " + target.url + " " +
                              own_mailbox);
  }
  // Leaves a line only; the refresh handed over at spawn is not run.
  void refresh_mailbox() override {
    services_.calls.push_back("refresh-mailbox " + dir_.filename().string());
  }
  // Shared ownership lets the caller watch the flags after the worker is destroyed, when they read
  // as stopped.
  std::shared_ptr<const messenger_app::face::CancellationFlags> stop_flag() const override {
    return flags_;
  }
  void accept_contact(std::string contact_id) override { record("accept-contact", contact_id); }
  void decline_contact(std::string contact_id) override { record("decline-contact", contact_id); }
  // The request is logged before any reply, whatever the test then does with the channel.
  messenger_app::face::Receiver<KeyAcceptanceReply> accept_changed_key(
      std::string contact_id) override {
    record("accept-changed-key", contact_id);
    auto [reply, answer] = messenger_app::face::make_channel<KeyAcceptanceReply>();
    // The test's function receives the sending end itself and may store it to answer later.
    // Without one, the empty reply, which means accepted, is already waiting when the caller gets
    // the receiver.
    if (services_.key_acceptance)
      services_.key_acceptance(std::move(reply));
    else
      reply.send(std::nullopt);
    // A structured binding is not moved from implicitly on return, so the move has to be spelled
    // out.
    return std::move(answer);
  }
  // Recorded before the answer is given, so a refused send is in `sends` too. The values are
  // positional and must follow the field order of RecordedSend.
  SendRefusal send_msg(const RelayTarget& target, std::string_view contact_id,
                       std::string_view contact_mailbox, std::string_view sender_id,
                       std::string_view chat_id, std::string_view message_id,
                       std::string_view text) override {
    services_.sends.push_back({"text", target.url, std::string(contact_id),
                               std::string(contact_mailbox), std::string(sender_id),
                               std::string(chat_id), std::string(message_id), std::string(text)});
    return services_.refuse_send;
  }
  SendRefusal send_file(const RelayTarget& target, std::string_view contact_id,
                        std::string_view contact_mailbox, std::string_view sender_id,
                        std::string_view chat_id, std::string_view message_id,
                        messenger_app::face::OutgoingFile file) override {
    // The path is copied into the record while the file is still held; further down it is either
    // moved to the test or dropped.
    services_.sends.push_back({"file", target.url, std::string(contact_id),
                               std::string(contact_mailbox), std::string(sender_id),
                               std::string(chat_id), std::string(message_id),
                               file.path().string()});
    // On a refusal the file stays in the parameter and is destroyed with it, so handed_files holds
    // accepted files only.
    if (services_.refuse_send) return services_.refuse_send;
    services_.handed_files.push_back(std::move(file));
    return std::nullopt;
  }
  // A retry is handed no text, only the ids. It shares refuse_send with send_msg and send_file, so
  // a test cannot refuse one kind alone without changing the setting between calls.
  SendRefusal retry_msg(const RelayTarget& target, std::string_view contact_id,
                        std::string_view contact_mailbox, std::string_view sender_id,
                        std::string_view chat_id, std::string_view message_id) override {
    services_.sends.push_back({"retry", target.url, std::string(contact_id),
                               std::string(contact_mailbox), std::string(sender_id),
                               std::string(chat_id), std::string(message_id), ""});
    return services_.refuse_send;
  }
  // The set answer is returned by copy, so it serves every deletion until the test changes it.
  base::Result<MessageDeletion, std::string> delete_msg(std::string_view message_id) override {
    services_.calls.push_back("delete " + std::string(message_id));
    return services_.deletion;
  }
  void network_seen(bool online, const RelayTarget& target) override {
    services_.calls.push_back(std::string("network-") + (online ? "online " : "offline ") +
                              target.url);
  }
  // Named fields are used because a refused row has no relay, contact or sender; those stay empty.
  // refuse_send is not consulted here, so the recording itself succeeds even while sends are being
  // refused.
  SendRefusal record_refused_send(std::string_view chat_id, std::string_view message_id,
                                  std::string_view text) override {
    services_.sends.push_back({.kind = "refused-text",
                               .chat_id = std::string(chat_id),
                               .message_id = std::string(message_id),
                               .body = std::string(text)});
    return std::nullopt;
  }
  // Keeps the attachment's name as the body, together with its size, since there is no handed file
  // to take a path from.
  SendRefusal record_refused_file(
      std::string_view chat_id, std::string_view message_id,
      const messenger_app::messaging::picked_content::Description& attachment) override {
    services_.sends.push_back({.kind = "refused-file",
                               .chat_id = std::string(chat_id),
                               .message_id = std::string(message_id),
                               .body = attachment.name,
                               .size = attachment.size});
    return std::nullopt;
  }
  void sync(const RelayTarget& target, std::string chat_id) override {
    services_.calls.push_back("sync " + dir_.filename().string() + " " + target.url + " " +
                              chat_id);
  }
  void sync_all(const RelayTarget& target) override {
    services_.calls.push_back("sync-all " + dir_.filename().string() + " " + target.url);
  }
  // The queue belongs to the services, so with several workers an event goes to whichever asks
  // first. While broken_recv is set it throws before looking at the queue, and the waiting events
  // stay there.
  std::optional<messenger_app::face::Event> try_recv() override {
    if (services_.broken_recv) throw std::runtime_error(*services_.broken_recv);
    if (services_.events.empty()) return std::nullopt;
    auto event = std::move(services_.events.front());
    services_.events.pop_front();
    return event;
  }
  // The fields follow the parameter order, and a test compares them by index or as a whole
  // RecordedJob, so reordering them breaks its expectations.
  void group_send(const RelayTarget& target, std::string group_id, std::string own_mailbox,
                  std::string message_id, std::string text) override {
    record_job("group-send", target, {group_id, own_mailbox, message_id, text});
  }
  void group_send_file(const RelayTarget& target, std::string group_id, std::string own_mailbox,
                       std::string message_id, messenger_app::face::OutgoingFile file) override {
    // Must come before the move below, which gives up the file whose path is recorded. Unlike
    // send_file, a group file has no refusal and is always kept.
    record_job("group-send-file", target,
               {group_id, own_mailbox, message_id, file.path().string()});
    services_.handed_files.push_back(std::move(file));
  }
  void group_sync(const RelayTarget& target, std::string own_mailbox,
                  base::SecretBytes owner_token) override {
    // The token is copied out as text because the secret bytes end with this call, while the
    // record stays for the test.
    record_job("group-sync", target, {own_mailbox, std::string(base::as_text(owner_token.view()))});
  }
  void group_distribute(const RelayTarget& target, std::string group_id,
                        std::string own_mailbox) override {
    record_job("group-distribute", target, {group_id, own_mailbox});
  }
  void group_rekey(const RelayTarget& target, std::string group_id,
                   std::string own_mailbox) override {
    record_job("group-rekey", target, {group_id, own_mailbox});
  }
  void mls_create(const RelayTarget& target, std::string_view name,
                  std::span<const std::string> members) override {
    // The name comes first, then the members: "team" with a and b gives {"team", "a", "b"}, and no
    // members gives {"team"}.
    std::vector<std::string> fields{std::string(name)};
    fields.insert(fields.end(), members.begin(), members.end());
    record_job("mls-create", target, std::move(fields));
  }
  void mls_send(const RelayTarget& target, std::string group_id, std::string message_id,
                std::string text) override {
    record_job("mls-send", target, {group_id, message_id, text});
  }
  void mls_remove(const RelayTarget& target, std::string group_id,
                  std::string_view member_mailbox) override {
    record_job("mls-remove", target, {group_id, std::string(member_mailbox)});
  }
  void publish_device_list(const RelayTarget& target) override {
    record_job("publish-device-list", target, {});
  }
  void md_register(const RelayTarget& target) override { record_job("md-register", target, {}); }
  void md_sync(const RelayTarget& target) override { record_job("md-sync", target, {}); }
  void resume_pending_sends(const RelayTarget& target) override {
    record_job("resume-pending-sends", target, {});
  }
  // This job gets a transport but no relay. record_job keeps only the target's url, so the
  // transport does not show in the record; the same holds for the other jobs that are given a
  // transport alone.
  void resume_registration_confirms(const messenger_relay_client::TransportConfig& t) override {
    record_job("resume-registration-confirms", {"", t}, {});
  }
  void registration_register(const RelayTarget& relay, std::string gateway, std::string network,
                             bool private_layer, bool ghost) override {
    record_job("registration-register", relay,
               {std::move(gateway), std::move(network), flag(private_layer), flag(ghost)});
  }
  void registration_confirm_again(const messenger_relay_client::TransportConfig& t,
                                  bool private_layer, bool ghost, std::vector<std::string> gateways,
                                  std::string network, std::string txid) override {
    // The gateways go last because their number varies, although the call takes them before the
    // network. The flags, network and txid thus stay at indexes 0 to 3, and gateways g1 and g2
    // land at 4 and 5.
    std::vector<std::string> fields = {flag(private_layer), flag(ghost), std::move(network),
                                       std::move(txid)};
    fields.insert(fields.end(), gateways.begin(), gateways.end());
    record_job("registration-confirm-again", {"", t}, std::move(fields));
  }
  void registration_resolve(const messenger_relay_client::TransportConfig& t, std::string gateway,
                            bool by_commitment, std::string key) override {
    // Here the gateway comes before the other values, while registration_history and the two jobs
    // after it put the network first.
    record_job("registration-resolve", {"", t},
               {std::move(gateway), flag(by_commitment), std::move(key)});
  }
  void registration_history(const messenger_relay_client::TransportConfig& t, std::string network,
                            std::string gateway) override {
    record_job("registration-history", {"", t}, {std::move(network), std::move(gateway)});
  }
  void retry_deactivation(const messenger_relay_client::TransportConfig& t, std::string network,
                          std::string gateway) override {
    record_job("retry-deactivation", {"", t}, {std::move(network), std::move(gateway)});
  }
  void rotate_identity(const RelayTarget& relay, std::string network,
                       std::string gateway) override {
    record_job("rotate-identity", relay, {std::move(network), std::move(gateway)});
  }
  void call_send(const RelayTarget& target, std::string chat_id, std::string chat_mailbox,
                 std::string own_mailbox, std::string payload) override {
    record_job("call-send", target, {chat_id, chat_mailbox, own_mailbox, payload});
  }
  void cover_ping(const RelayTarget& target, std::string own_mailbox) override {
    record_job("cover-ping", target, {own_mailbox});
  }
  // The job's gateway stands where a relay job's relay does.
  void payment_balance(const messenger_relay_client::TransportConfig& transport,
                       std::string network, std::string gateway) override {
    // A test finds the gateway in the record's relay, and only the network in its fields.
    record_job("payment-balance", {.url = gateway, .transport = transport}, {network});
  }
  void payment_history(const messenger_relay_client::TransportConfig& transport,
                       std::string network, std::string gateway) override {
    record_job("payment-history", {.url = gateway, .transport = transport}, {network});
  }
  // No relay: the fields are the network, then the gateways.
  void relay_stake(const messenger_relay_client::TransportConfig& transport, std::string network,
                   std::vector<std::string> gateways) override {
    // Putting the network in front reuses the caller's list as the fields: network n with gateways
    // g1 and g2 gives {n, g1, g2}.
    gateways.insert(gateways.begin(), std::move(network));
    record_job("relay-stake", {.transport = transport}, std::move(gateways));
  }
  void relay_dereg(const messenger_relay_client::TransportConfig& transport, std::string network,
                   std::vector<std::string> gateways) override {
    gateways.insert(gateways.begin(), std::move(network));
    record_job("relay-dereg", {.transport = transport}, std::move(gateways));
  }

 private:
  static std::string flag(bool value) { return value ? "true" : "false"; }
  // Every worker method that fills `jobs` passes through here, so the records have one shape. The
  // directory is cut to its last component, the same key as in live_workers.
  void record_job(std::string_view job, const RelayTarget& target,
                  std::vector<std::string> fields) {
    services_.jobs.push_back({.job = std::string(job),
                              .dir = dir_.filename().string(),
                              .relay = target.url,
                              .fields = std::move(fields)});
  }
  // For the contact decisions, which are lines in `calls` and not jobs: accepting c7 in directory
  // p1 gives "accept-contact p1 c7".
  void record(std::string_view job, std::string_view contact_id) {
    services_.calls.push_back(std::string(job) + " " + dir_.filename().string() + " " +
                              std::string(contact_id));
  }

  RecordingServices& services_;
  std::filesystem::path dir_;
  messenger_app::face::MailboxRefresh refresh_;
  // Made anew for each worker, so stopping one does not raise the flags of another.
  std::shared_ptr<messenger_app::face::CancellationFlags> flags_ =
      std::make_shared<messenger_app::face::CancellationFlags>();
};

}  // namespace

// The relays and devices write into the same `calls` as the services, so a test sees their lines
// in one order. core_ then points at both, which makes what a test sets on them reach the session
// handed out. These are addresses of the object's own members, so a copy would still point into
// the first object.
RecordingServices::RecordingServices() {
  relays.log = &calls;
  core_.relays_family = &relays;
  devices.log = &calls;
  core_.devices_family = &devices;
}

// A session set by the test is borrowed and must outlive its use here. It replaces core_ entirely,
// so relays and devices then count only if that session uses them.
messenger_app::face::Session& RecordingServices::session() {
  return face_session ? *face_session : core_;
}

// The attempt is logged before a refusal is returned, so a test sees it in either case:
// "queue-device-list p1", or "queue-device-list without worker" when none is running.
base::Result<void, std::string> RecordingServices::queue_device_list_publish(Backend& backend) {
  calls.push_back("queue-device-list " + (backend.worker
                                              ? backend.worker->profile_dir().filename().string()
                                              : std::string("without worker")));
  if (refuse_device_list) return base::fail(*refuse_device_list);
  return base::ok();
}

// Neither the store nor the directories are read. The outcome is a copy of what the test set, so
// repeated calls answer alike.
BootstrapOutcome RecordingServices::bootstrap_from_defaults(
    messenger_store::EncryptedDb&, const std::vector<std::filesystem::path>&) {
  calls.push_back("bootstrap-defaults");
  return defaults;
}

BootstrapOutcome RecordingServices::bootstrap_from_external_anchors(messenger_store::EncryptedDb&) {
  calls.push_back("bootstrap-anchors");
  return anchors;
}

void RecordingServices::prepare_on_unlock(messenger_store::EncryptedDb&) {
  calls.push_back("prepare-on-unlock");
}

// The callback does nothing, and asking for it leaves no line in `calls`, unlike the steps around
// it. refresh_after_unlock behaves the same way.
messenger_app::face::RefreshCallback RecordingServices::refresh_mailbox_epoch() {
  return [](messenger_store::EncryptedDb&, const messenger_app::face::CancellationFlags&) {};
}

messenger_app::face::RefreshCallback RecordingServices::refresh_after_unlock() {
  return [](messenger_store::EncryptedDb&, const messenger_app::face::CancellationFlags&) {};
}

// Returns null when the test refuses workers. The line and the fetch cycle are recorded before
// that, while live_workers is untouched, because only the worker's constructor counts.
std::unique_ptr<SessionWorker> RecordingServices::spawn_worker(WorkerSpawn spawn) {
  std::string dir = spawn.profile_dir.filename().string();
  // Both suffixes are read before the refresh and the fetch cycle are moved out below. With both
  // present the line is "spawn-worker p1 after-unlock fetch-cycle".
  calls.push_back("spawn-worker " + dir + (spawn.refresh.after_unlock() ? " after-unlock" : "") +
                  (spawn.fetch_cycle ? " fetch-cycle" : ""));
  if (spawn.fetch_cycle) fetch_cycles.push_back(std::move(*spawn.fetch_cycle));
  if (refuse_worker) return nullptr;
  // The worker keeps a reference to these services, so the caller must destroy it before them.
  return std::make_unique<RecordedWorker>(*this, spawn.profile_dir, std::move(spawn.refresh));
}

// The line tells whether a worker was already in place, which lets a test check that this step ran
// after the spawn.
void RecordingServices::resume_registration_confirms(Backend& backend) {
  calls.push_back(std::string("resume-confirms") + (backend.worker ? "" : " without worker"));
}

// Records how many standby entries the backend held at that moment: two give "converge-swarm 2
// standby".
void RecordingServices::converge_swarm_across_identities(Backend& backend) {
  calls.push_back("converge-swarm " + std::to_string(backend.standby.size()) + " standby");
}

void RecordingServices::retry_pending_identity_rotation(const AppHandle&) {
  calls.push_back("retry-rotation");
}

void RecordingServices::ensure_and_publish_mailbox(Backend&) { calls.push_back("publish-mailbox"); }

// Starts nothing in the background, so no thread is left running when the test ends.
void RecordingServices::maybe_start_arti_background(const AppHandle&) {
  calls.push_back("maybe-start-arti");
}

}  // namespace app_lib::testing
