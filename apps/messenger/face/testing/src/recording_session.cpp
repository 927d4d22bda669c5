/*
 * Stands in front of another session, writing posts to workers into logs instead of carrying them
 * out. A public call such as a send runs the core's own function with the family and the session
 * passed in; the post it makes comes back to that family's override, which records it. What a
 * family does not override is forwarded to the session behind the over callback. The families
 * share the session's calls, jobs, sends and handed_files, and read its scripted refusals. Workers
 * are fakes that report their own start, refresh, stop and wipe.
 */
#include "messenger_app/face/testing/recording_session.h"

#include "messenger_app/core/sends.h"
#include "messenger_app/face/testing/forwarding_families.h"

namespace messenger_app::face::testing {
namespace {

// Takes the last path component, so logs don't depend on where a test keeps its profiles:
// /tmp/run/alice gives alice. A path ending in a slash would give an empty name.
std::string dir_of(const Worker& worker) { return worker.profile_dir().filename().string(); }
// Job fields are strings, so a flag is logged as the word true or false.
std::string flag(bool value) { return value ? "true" : "false"; }

// The fields carry no names and are known by position alone, so a test compares them in the order
// the caller lists them. An empty relay means the post named none.
void record_job(RecordingSession& log, std::string_view job, const Worker& worker,
                std::string relay, std::vector<std::string> fields) {
  log.jobs.push_back({.job = std::string(job),
                      .dir = dir_of(worker),
                      .relay = std::move(relay),
                      .fields = std::move(fields)});
}

}  // namespace

// Text and file posts go to sends, where a test can check every address. Publishing, syncing,
// deletion and network changes become one-line calls, and the remaining posts become jobs. Send,
// file and retry posts can be refused by script; the records of refused messages can't.
class RecordingTexts final : public ForwardingTexts {
 public:
  // The log is held by reference and is the session that owns this family, so it must stay at one
  // address while the family is in use.
  explicit RecordingTexts(RecordingSession& log, std::function<Texts&()> over)
      : ForwardingTexts(std::move(over)), log_(log) {}

  // The core's own send and retry, whose posts land here.
  base::Result<void, Error> send(OpenIdentity& open, std::string_view chat_id,
                                 std::string_view text) override {
    // Passing *this is what brings the post back to send_msg below; the session goes along for
    // whatever else the core's function needs.
    return send_text_through(*this, log_, open, chat_id, text);
  }
  base::Result<void, Error> retry(OpenIdentity& open, std::string_view chat_id,
                                  std::string_view message_id) override {
    return retry_text_through(*this, log_, open, chat_id, message_id);
  }
  base::Result<void, Error> sync_chat(Profile& profile, Worker& worker,
                                      const std::optional<OnionProxy>& onion_proxy,
                                      std::string_view chat_id) override {
    return sync_mail_through(*this, log_, profile, worker, onion_proxy, chat_id);
  }
  base::Result<void, Error> sync_account(Profile& profile, Worker& worker,
                                         const std::optional<OnionProxy>& onion_proxy) override {
    // The same core function as for one chat, with nullopt in place of the chat id to ask for the
    // whole account.
    return sync_mail_through(*this, log_, profile, worker, onion_proxy, std::nullopt);
  }
  base::Result<void, Error> send_staged_file(Profile& profile, const HistoryKey* history_key,
                                             Worker& worker,
                                             const std::optional<OnionProxy>& onion_proxy,
                                             std::string_view chat_id, OutgoingFile file,
                                             bool retry) override {
    // The file is moved along the whole way, so it has one owner until send_file below either
    // keeps it or drops it.
    return send_staged_file_through(*this, log_, profile, history_key, worker, onion_proxy, chat_id,
                                    std::move(file), retry);
  }
  void record_unstaged_file(Profile& profile, const HistoryKey* history_key, Worker& worker,
                            std::string_view chat_id, const FileDescription& shown,
                            bool retry) override {
    record_unstaged_file_through(*this, profile, history_key, worker, chat_id, shown, retry);
  }
  base::Result<void, Error> resend_file(Profile& profile, const HistoryKey& history_key,
                                        Worker& worker,
                                        const std::optional<OnionProxy>& onion_proxy,
                                        const std::filesystem::path& media_dir,
                                        std::string_view chat_id,
                                        std::string_view message_id) override {
    return resend_file_through(*this, log_, profile, history_key, worker, onion_proxy, media_dir,
                               chat_id, message_id);
  }
  base::Result<void, Error> send_voice(Profile& profile, const HistoryKey* history_key,
                                       Worker& worker, const std::optional<OnionProxy>& onion_proxy,
                                       std::string_view chat_id, base::ByteView recording,
                                       std::string_view extension,
                                       const std::optional<RelayAttachmentLimit>& known_limit,
                                       bool retry) override {
    return send_voice_through(*this, log_, profile, history_key, worker, onion_proxy, chat_id,
                              recording, extension, known_limit, retry);
  }
  base::Result<void, Error> publish_mailbox(Profile& profile, Worker& worker,
                                            const std::optional<OnionProxy>& onion_proxy,
                                            std::string_view mailbox) override {
    return publish_mailbox_through(*this, log_, profile, worker, onion_proxy, mailbox);
  }
  base::Result<void, Error> send_call(Profile& profile, Worker& worker,
                                      const std::optional<OnionProxy>& onion_proxy,
                                      std::string_view chat_id, std::string_view payload) override {
    return send_call_through(*this, log_, profile, worker, onion_proxy, chat_id, payload);
  }
  base::Result<void, Error> send_cover(Profile& profile, Worker& worker,
                                       const std::optional<OnionProxy>& onion_proxy) override {
    return send_cover_through(*this, log_, profile, worker, onion_proxy);
  }
  void publish_own_mailbox(Profile& profile, Worker& worker,
                           const std::optional<OnionProxy>& onion_proxy,
                           std::string_view mailbox) override {
    publish_own_mailbox_through(*this, log_, profile, worker, onion_proxy, mailbox);
  }
  void resume_sends(Profile& profile, Worker& worker,
                    const std::optional<OnionProxy>& onion_proxy) override {
    resume_sends_through(*this, log_, profile, worker, onion_proxy);
  }
  void note_network(Profile& profile, Worker& worker, const std::optional<OnionProxy>& onion_proxy,
                    bool online) override {
    note_network_through(*this, log_, profile, worker, onion_proxy, online);
  }
  void publish(Worker& worker, const RelayTarget& target, std::string own_mailbox) override {
    // One line, parted by spaces: directory alice, relay r1 and mailbox m1 give "publish alice r1
    // m1".
    log_.calls.push_back("publish " + dir_of(worker) + " " + target.relay + " " + own_mailbox);
  }
  Refusal send_msg(Worker&, const RelayTarget& target, std::string_view contact_id,
                   std::string_view contact_mailbox, std::string_view sender_id,
                   std::string_view chat_id, std::string_view message_id,
                   std::string_view text) override {
    // The hook runs before the send is recorded and before the refusal is read, so it sees the
    // sends without this one and can still set refuse_send for it.
    if (log_.while_sending) log_.while_sending();
    // Filled by position: kind, relay, contact id, contact mailbox, sender, chat, message, body.
    // They are all strings, so a swapped pair would compile and log the wrong address.
    log_.sends.push_back({"text", target.relay, std::string(contact_id),
                          std::string(contact_mailbox), std::string(sender_id),
                          std::string(chat_id), std::string(message_id), std::string(text)});
    // A refused send is already in the log by now, so a test sees the attempt as well as the
    // refusal.
    return log_.refuse_send;
  }
  Refusal send_file(Worker&, const RelayTarget& target, std::string_view contact_id,
                    std::string_view contact_mailbox, std::string_view sender_id,
                    std::string_view chat_id, std::string_view message_id,
                    OutgoingFile file) override {
    // The body is the file's path, read here while the file is still held; after the move below it
    // could no longer be relied on.
    log_.sends.push_back({"file", target.relay, std::string(contact_id),
                          std::string(contact_mailbox), std::string(sender_id),
                          std::string(chat_id), std::string(message_id), file.path().string()});
    // On a refusal the file is not kept: it goes away with the parameter, as a post that was not
    // taken leaves nothing behind in handed_files.
    if (log_.refuse_send) return log_.refuse_send;
    // Kept so that the file outlives the post and the test can look at it afterwards.
    log_.handed_files.push_back(std::move(file));
    return std::nullopt;
  }
  Refusal retry_msg(Worker&, const RelayTarget& target, std::string_view contact_id,
                    std::string_view contact_mailbox, std::string_view sender_id,
                    std::string_view chat_id, std::string_view message_id) override {
    // A retry carries no text, so the body stays empty.
    log_.sends.push_back({"retry", target.relay, std::string(contact_id),
                          std::string(contact_mailbox), std::string(sender_id),
                          std::string(chat_id), std::string(message_id), ""});
    // A refusal set for retries wins; otherwise the one for sends applies. Setting refuse_send
    // alone refuses first sends and retries alike, and setting refuse_retry alone refuses just the
    // retries.
    return log_.refuse_retry ? log_.refuse_retry : log_.refuse_send;
  }
  base::Result<Deletion, Error> delete_msg(Worker&, std::string_view message_id) override {
    log_.calls.push_back("delete " + std::string(message_id));
    // The outcome is whatever the test put in deletion, whether or not the message exists; the
    // line logged above names the message but not the worker.
    return log_.deletion;
  }
  base::Result<Deletion, Error> delete_message(OpenIdentity& open,
                                               std::string_view message_id) override {
    // The core's function gets this family without the session, and its post arrives at
    // delete_msg.
    return delete_message_through(*this, open, message_id);
  }
  Refusal record_refused_send(Worker&, std::string_view chat_id, std::string_view message_id,
                              std::string_view text) override {
    // The fields are named because relay, contact and sender have no value here and stay at their
    // defaults.
    log_.sends.push_back({.kind = "refused-text",
                          .chat_id = std::string(chat_id),
                          .message_id = std::string(message_id),
                          .body = std::string(text)});
    // Writing down a refused message succeeds even while refuse_send is set; otherwise a test of
    // refusals could not see the record.
    return std::nullopt;
  }
  Refusal record_refused_file(Worker&, std::string_view chat_id, std::string_view message_id,
                              const FileDescription& attachment) override {
    // The body is the name from the description, not a path as in send_file, since no file is
    // handed over; the size is kept beside it.
    log_.sends.push_back({.kind = "refused-file",
                          .chat_id = std::string(chat_id),
                          .message_id = std::string(message_id),
                          .body = attachment.name,
                          .size = attachment.size});
    return std::nullopt;
  }
  void network_seen(Worker&, bool online, const RelayTarget& target) override {
    // The state is part of the first word: going online on relay r1 logs "network-online r1",
    // without the worker's directory.
    log_.calls.push_back(std::string("network-") + (online ? "online " : "offline ") +
                         target.relay);
  }
  void resume_pending_sends(Worker& worker, const RelayTarget& target) override {
    record_job(log_, "resume-pending-sends", worker, target.relay, {});
  }
  void sync(Worker& worker, const RelayTarget& target, std::string chat_id) override {
    // The chat id ends the line and sets it apart from sync-all, which stops after the relay.
    log_.calls.push_back("sync " + dir_of(worker) + " " + target.relay + " " + chat_id);
  }
  void sync_all(Worker& worker, const RelayTarget& target) override {
    log_.calls.push_back("sync-all " + dir_of(worker) + " " + target.relay);
  }
  void call_send(Worker& worker, const RelayTarget& target, std::string contact_id,
                 std::string chat_id, std::string contact_mailbox, std::string own_mailbox,
                 std::string payload) override {
    // The fields are contact, chat, contact mailbox, own mailbox, payload. This order is the
    // parameters' own, and tests read it by position.
    record_job(log_, "call-send", worker, target.relay,
               {std::move(contact_id), std::move(chat_id), std::move(contact_mailbox),
                std::move(own_mailbox), std::move(payload)});
  }
  void cover_ping(Worker& worker, const RelayTarget& target, std::string own_mailbox) override {
    record_job(log_, "cover-ping", worker, target.relay, {std::move(own_mailbox)});
  }

 private:
  RecordingSession& log_;
};

// Trust decisions are logged as calls and answered through a channel, as a worker would answer
// them. Accepting and declining a contact are answered before the wait is returned; a changed key
// can be left open by the test.
class RecordingContacts final : public ForwardingContacts {
 public:
  explicit RecordingContacts(RecordingSession& log, std::function<Contacts&()> over)
      : ForwardingContacts(std::move(over)), log_(log) {}

  // Taken at once, as a worker with nothing else to do takes them.
  std::unique_ptr<TrustWait> accept_contact(Worker& worker, std::string contact_id) override {
    record("accept-contact", worker, contact_id);
    // The reply is already in the channel, so the caller's wait finds it without a worker thread.
    return answered();
  }
  std::unique_ptr<TrustWait> decline_contact(Worker& worker, std::string contact_id) override {
    record("decline-contact", worker, contact_id);
    return answered();
  }
  std::unique_ptr<TrustWait> accept_changed_key(Worker& worker, std::string contact_id) override {
    record("accept-changed-key", worker, contact_id);
    // One end stays here to be answered and the other is wrapped as the wait that the caller gets.
    auto [reply, answer] = runtime::make_channel<TrustReply>();
    // With a hook set, the test takes the sending end and decides when and what to answer, so it
    // can hold the caller waiting. Without one, the empty reply goes out at once.
    if (log_.key_acceptance)
      log_.key_acceptance(std::move(reply));
    else
      reply.send(std::nullopt);
    return trust_wait(std::move(answer));
  }

 private:
  // Sends before wrapping the other end, so the wait has its reply from the start.
  static std::unique_ptr<TrustWait> answered() {
    auto [reply, answer] = runtime::make_channel<TrustReply>();
    reply.send(TrustReply());
    return trust_wait(std::move(answer));
  }
  void record(std::string_view post, const Worker& worker, std::string_view contact_id) {
    // Post, directory and contact in one line, as in "accept-contact alice bob".
    log_.calls.push_back(std::string(post) + " " + dir_of(worker) + " " + std::string(contact_id));
  }
  RecordingSession& log_;
};

// Group posts are written as jobs with the group's values as positional fields. The three posts
// that return a Refusal give nullopt each time: refuse_send and refuse_retry belong to the chat
// posts and have no effect here.
class RecordingGroups final : public ForwardingGroups {
 public:
  explicit RecordingGroups(RecordingSession& log, std::function<Groups&()> over)
      : ForwardingGroups(std::move(over)), log_(log) {}

  // The core's own sends, whose posts land here.
  base::Result<void, Error> send(OpenIdentity& open, std::string_view group_id,
                                 std::string_view text) override {
    // The core's function posts through *this, so a successful send shows up as a group-send job.
    return send_group_text_through(*this, log_, open, group_id, text);
  }
  base::Result<void, Error> send_file(Profile& profile, Worker& worker,
                                      const std::optional<OnionProxy>& onion_proxy,
                                      std::string_view group_id, OutgoingFile file) override {
    return send_group_file_through(*this, log_, profile, worker, onion_proxy, group_id,
                                   std::move(file));
  }
  base::Result<void, Error> send_mls(OpenIdentity& open, std::string_view group_id,
                                     std::string_view text) override {
    return send_mls_text_through(*this, log_, open, group_id, text);
  }
  base::Result<void, Error> sync(Profile& profile, Worker& worker,
                                 const std::optional<OnionProxy>& onion_proxy) override {
    return sync_groups_through(*this, log_, profile, worker, onion_proxy);
  }
  base::Result<void, Error> rekey(Profile& profile, Worker& worker,
                                  const std::optional<OnionProxy>& onion_proxy,
                                  std::string_view group_id) override {
    return rekey_group_through(*this, log_, profile, worker, onion_proxy, group_id);
  }
  base::Result<void, Error> distribute(Profile& profile, Worker& worker,
                                       const std::optional<OnionProxy>& onion_proxy,
                                       std::string_view group_id) override {
    return distribute_group_through(*this, log_, profile, worker, onion_proxy, group_id);
  }
  base::Result<void, Error> create_mls(Profile& profile, Worker& worker,
                                       const std::optional<OnionProxy>& onion_proxy,
                                       std::string_view name,
                                       std::span<const std::string> members) override {
    return create_mls_through(*this, log_, profile, worker, onion_proxy, name, members);
  }
  base::Result<void, Error> remove_mls_member(Profile& profile, Worker& worker,
                                              const std::optional<OnionProxy>& onion_proxy,
                                              std::string_view group_id,
                                              std::string_view member_mailbox) override {
    return remove_mls_member_through(*this, log_, profile, worker, onion_proxy, group_id,
                                     member_mailbox);
  }
  Refusal group_send(Worker& worker, const RelayTarget& target, std::string group_id,
                     std::string own_mailbox, std::string message_id, std::string text) override {
    record_job(
        log_, "group-send", worker, target.relay,
        {std::move(group_id), std::move(own_mailbox), std::move(message_id), std::move(text)});
    return std::nullopt;
  }
  Refusal group_send_file(Worker& worker, const RelayTarget& target, std::string group_id,
                          std::string own_mailbox, std::string message_id,
                          OutgoingFile file) override {
    // The path goes into the job first, because the next step moves the file away.
    record_job(
        log_, "group-send-file", worker, target.relay,
        {std::move(group_id), std::move(own_mailbox), std::move(message_id), file.path().string()});
    // Group files land in the same list as chat files, in the order they were posted.
    log_.handed_files.push_back(std::move(file));
    return std::nullopt;
  }
  void group_sync(Worker& worker, const RelayTarget& target, std::string own_mailbox,
                  base::SecretBytes owner_token) override {
    // The token is written as text in the second field, so a test can compare it with the one it
    // stored.
    record_job(log_, "group-sync", worker, target.relay,
               {std::move(own_mailbox), std::string(base::as_text(owner_token.view()))});
  }
  void group_distribute(Worker& worker, const RelayTarget& target, std::string group_id,
                        std::string own_mailbox) override {
    record_job(log_, "group-distribute", worker, target.relay,
               {std::move(group_id), std::move(own_mailbox)});
  }
  void group_rekey(Worker& worker, const RelayTarget& target, std::string group_id,
                   std::string own_mailbox) override {
    record_job(log_, "group-rekey", worker, target.relay,
               {std::move(group_id), std::move(own_mailbox)});
  }
  void mls_create(Worker& worker, const RelayTarget& target, std::string_view name,
                  std::span<const std::string> members) override {
    // The name comes first and the members follow in order: team with a and b gives team, a, b,
    // and no members leaves just the name.
    std::vector<std::string> fields{std::string(name)};
    fields.insert(fields.end(), members.begin(), members.end());
    record_job(log_, "mls-create", worker, target.relay, std::move(fields));
  }
  Refusal mls_send(Worker& worker, const RelayTarget& target, std::string group_id,
                   std::string message_id, std::string text) override {
    record_job(log_, "mls-send", worker, target.relay,
               {std::move(group_id), std::move(message_id), std::move(text)});
    return std::nullopt;
  }
  void mls_remove(Worker& worker, const RelayTarget& target, std::string group_id,
                  std::string_view member_mailbox) override {
    // The member's mailbox is a view and is copied, so the log doesn't depend on the caller's
    // string; the group id is owned and moves.
    record_job(log_, "mls-remove", worker, target.relay,
               {std::move(group_id), std::string(member_mailbox)});
  }

 private:
  RecordingSession& log_;
};

// Device posts carry no fields: the job name, the directory and the relay say all there is to
// check.
class RecordingDevices final : public ForwardingDevices {
 public:
  explicit RecordingDevices(RecordingSession& log, std::function<Devices&()> over)
      : ForwardingDevices(std::move(over)), log_(log) {}

  // The core's own choice of the route, whose posts land here.
  base::Result<void, Error> queue_job(Profile& profile, Worker& worker,
                                      const std::optional<OnionProxy>& onion_proxy,
                                      DeviceJob job) override {
    // Which of the three posts below follows depends on the job; the core's function makes that
    // choice, and the log shows it by the job's name.
    return queue_device_job_through(*this, log_, profile, worker, onion_proxy, job);
  }
  void publish_device_list(Worker& worker, const RelayTarget& target) override {
    record_job(log_, "publish-device-list", worker, target.relay, {});
  }
  void md_register(Worker& worker, const RelayTarget& target) override {
    record_job(log_, "md-register", worker, target.relay, {});
  }
  void md_sync(Worker& worker, const RelayTarget& target) override {
    record_job(log_, "md-sync", worker, target.relay, {});
  }

 private:
  RecordingSession& log_;
};

// A payment read's gateway stands where a relay job's relay does; the stake payments name no
// relay: their fields are the network, then the gateways.
class RecordingWallet final : public ForwardingWallet {
 public:
  explicit RecordingWallet(RecordingSession& log, std::function<Wallet&()> over)
      : ForwardingWallet(std::move(over)), log_(log) {}

  // The profile and the proxy go unused: no balance is read and no route is chosen, and the
  // gateway is logged as the caller gave it.
  void payment_balance(Profile&, Worker& worker, const std::optional<OnionProxy>&,
                       std::string network, std::string gateway) override {
    record_job(log_, "payment-balance", worker, std::move(gateway), {std::move(network)});
  }
  void payment_history(Profile&, Worker& worker, const std::optional<OnionProxy>&,
                       std::string network, std::string gateway) override {
    record_job(log_, "payment-history", worker, std::move(gateway), {std::move(network)});
  }
  void relay_stake(Profile&, Worker& worker, const std::optional<OnionProxy>&, std::string network,
                   std::vector<std::string> gateways) override {
    // The network is put in front of the gateways before the list is moved into the job: network n
    // with g1 and g2 gives n, g1, g2. With no gateways the network stands alone.
    gateways.insert(gateways.begin(), std::move(network));
    record_job(log_, "relay-stake", worker, "", std::move(gateways));
  }
  void relay_dereg(Profile&, Worker& worker, const std::optional<OnionProxy>&, std::string network,
                   std::vector<std::string> gateways) override {
    gateways.insert(gateways.begin(), std::move(network));
    record_job(log_, "relay-dereg", worker, "", std::move(gateways));
  }

 private:
  RecordingSession& log_;
};

// Records identity rotation and the retry of a deactivation without doing either, so the profile
// keeps its identity.
class RecordingRotation final : public ForwardingRotation {
 public:
  explicit RecordingRotation(RecordingSession& log, std::function<Rotation&()> over)
      : ForwardingRotation(std::move(over)), log_(log) {}

  void rotate_identity(Profile& profile, Worker& worker,
                       const std::optional<OnionProxy>& onion_proxy, std::string network,
                       std::string gateway) override {
    // The relay is worked out from the profile and proxy through the session's relays, so the job
    // shows the route a rotation would take.
    record_job(log_, "rotate-identity", worker, log_.relays().own_route(profile, onion_proxy).relay,
               {std::move(network), std::move(gateway)});
  }
  void retry_deactivation(Profile&, Worker& worker, const std::optional<OnionProxy>&,
                          std::string network, std::string gateway) override {
    // No route is asked for, so the relay is empty; network and gateway follow in the same order
    // as for a rotation.
    record_job(log_, "retry-deactivation", worker, "", {std::move(network), std::move(gateway)});
  }

 private:
  RecordingSession& log_;
};

// Registration posts become jobs with flags written as words. Registering alone looks up the
// profile's own route; the others leave the relay empty and put their gateways among the fields.
class RecordingRegistration final : public ForwardingRegistration {
 public:
  explicit RecordingRegistration(RecordingSession& log, std::function<Registration&()> over)
      : ForwardingRegistration(std::move(over)), log_(log) {}

  void resume_registration_confirms(Profile&, Worker& worker,
                                    const std::optional<OnionProxy>&) override {
    record_job(log_, "resume-registration-confirms", worker, "", {});
  }
  void registration_register(Profile& profile, Worker& worker,
                             const std::optional<OnionProxy>& onion_proxy, std::string gateway,
                             std::string network, bool private_layer,
                             bool ghost_compartment) override {
    // Here the gateway comes before the network, the reverse of registration-history, so a test
    // can't read both with the same positions.
    record_job(
        log_, "registration-register", worker, log_.relays().own_route(profile, onion_proxy).relay,
        {std::move(gateway), std::move(network), flag(private_layer), flag(ghost_compartment)});
  }
  void registration_confirm_again(Profile&, Worker& worker, const std::optional<OnionProxy>&,
                                  bool private_layer, bool ghost_compartment,
                                  std::vector<std::string> gateways, std::string network,
                                  std::string txid) override {
    // The four values of fixed number come first and the gateways last, so adding a gateway shifts
    // nothing: false, true, n, tx1 with gateway g1 gives false, true, n, tx1, g1.
    std::vector<std::string> fields = {flag(private_layer), flag(ghost_compartment),
                                       std::move(network), std::move(txid)};
    fields.insert(fields.end(), gateways.begin(), gateways.end());
    record_job(log_, "registration-confirm-again", worker, "", std::move(fields));
  }
  void registration_resolve(Profile&, Worker& worker, const std::optional<OnionProxy>&,
                            std::string gateway, bool by_commitment, std::string key) override {
    // The middle flag tells how the key was meant: true when it is a commitment.
    record_job(log_, "registration-resolve", worker, "",
               {std::move(gateway), flag(by_commitment), std::move(key)});
  }
  void registration_history(Profile&, Worker& worker, const std::optional<OnionProxy>&,
                            std::string network, std::string gateway) override {
    record_job(log_, "registration-history", worker, "", {std::move(network), std::move(gateway)});
  }

 private:
  RecordingSession& log_;
};

// Holds the seven families by value in one allocation. It is defined here so that the recording
// classes can stay out of the header.
struct RecordingSession::Families {
  RecordingTexts texts;
  RecordingContacts contacts;
  RecordingGroups groups;
  RecordingDevices devices;
  RecordingWallet wallet;
  RecordingRotation rotation;
  RecordingRegistration registration;
};

// Each family gets this session as its log and a lambda that finds the matching family of the
// session behind it. The lambda calls over_ when it is invoked, so over may return another session
// later on. Both hold this session's address, so it must not be moved.
RecordingSession::RecordingSession(std::vector<std::string>& log, std::function<Session&()> over)
    : calls(log),
      over_(std::move(over)),
      families_(new Families{
          .texts = RecordingTexts(*this, [this]() -> Texts& { return over_().texts(); }),
          .contacts =
              RecordingContacts(*this, [this]() -> Contacts& { return over_().contacts(); }),
          .groups = RecordingGroups(*this, [this]() -> Groups& { return over_().groups(); }),
          .devices = RecordingDevices(*this, [this]() -> Devices& { return over_().devices(); }),
          .wallet = RecordingWallet(*this, [this]() -> Wallet& { return over_().wallet(); }),
          .rotation =
              RecordingRotation(*this, [this]() -> Rotation& { return over_().rotation(); }),
          .registration = RecordingRegistration(
              *this, [this]() -> Registration& { return over_().registration(); }),
      }) {}

// Defaulted here and not in the header, because Families is a complete type only in this file.
RecordingSession::~RecordingSession() = default;

// The start is logged and its fetch cycle kept before refuse_worker is looked at, so a refused
// start leaves both behind but adds no live worker. The caller owns the worker; its callbacks
// write to this session, which therefore has to outlive it.
std::unique_ptr<Worker> RecordingSession::start_worker(WorkerStart start) {
  std::string dir = start.profile_dir.filename().string();
  // The suffixes appear just when they apply: a start after unlock with a fetch cycle logs
  // "spawn-worker alice after-unlock fetch-cycle", a plain one "spawn-worker alice".
  calls.push_back("spawn-worker " + dir + (start.after_unlock ? " after-unlock" : "") +
                  (start.fetch_cycle ? " fetch-cycle" : ""));
  // Moved out so the test can run the cycle itself, as the fake worker is not given it.
  if (start.fetch_cycle) fetch_cycles.push_back(std::move(*start.fetch_cycle));
  if (refuse_worker) return nullptr;
  auto worker = std::make_unique<FakeWorker>(start.profile_dir, feed);
  // Counted by directory, and a new directory starts from zero. Two starts and one stop for alice
  // leave 1, which shows whether a worker was left running.
  ++live_workers[dir];
  // The directory is captured by value because the local string is gone by the time the worker is
  // dropped.
  worker->on_drop = [this, dir] {
    calls.push_back("worker-stopped " + dir);
    --live_workers[dir];
  };
  worker->on_refresh = [this, dir] { calls.push_back("refresh-mailbox " + dir); };
  worker->wipe = [this](WipeChoice choice) -> WipeReply {
    // This is the session's own hook, not the worker's. When set, it gives the reply and the
    // "wipe" line is not logged; without it a wipe is logged and succeeds whatever the choice.
    if (wipe) return wipe(choice);
    calls.push_back("wipe");
    return base::ok();
  };
  return worker;
}

// This and the accessors below return the recording families, not those of the session behind; the
// references hold as long as this session does.
Texts& RecordingSession::texts() { return families_->texts; }
Contacts& RecordingSession::contacts() { return families_->contacts; }
Groups& RecordingSession::groups() { return families_->groups; }
Devices& RecordingSession::devices() { return families_->devices; }
Wallet& RecordingSession::wallet() { return families_->wallet; }
Rotation& RecordingSession::rotation() { return families_->rotation; }
Registration& RecordingSession::registration() { return families_->registration; }

}  // namespace messenger_app::face::testing
