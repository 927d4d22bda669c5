// A session over another session, for the desktop's tests: it keeps the other's families (the
// core's own, most often, over real stores the test reads back), except that what is posted to a
// running worker is recorded instead, in the order of the posts, and its workers are fake ones
// (fake_worker.h). The posts of texts and files, of contacts' requests and changed keys, of
// groups and MLS, of the account's devices, of the wallet, of the rotation and of the
// registration are written down as sends, as jobs or as lines of the log the session shares with
// the test's other records; each start and each drop of a worker is a line there too. Used by one
// thread at a time (a command's body, then the test).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "messenger_app/face/session.h"
#include "messenger_app/face/testing/fake_worker.h"
#include "messenger_app/runtime/channel.h"

namespace messenger_app::face::testing {

// A one-to-one send a worker was handed ("text", "file", "retry") or a refused row it was asked
// to record ("refused-text", "refused-file"). `body` is the text, the handed file's path or the
// refused attachment's name.
struct RecordedSend {
  std::string kind;
  std::string relay;  // sends only
  std::string contact_id;
  std::string contact_mailbox;
  std::string sender_id;
  std::string chat_id;
  std::string message_id;
  std::string body;
  uint64_t size = 0;  // refused files only
};

// Any other job a worker was handed: its kind ("group-send", "mls-create",
// "publish-device-list", "call-send", "cover-ping", "payment-balance", "registration-register",
// ...), the worker's directory name, the relay it goes to (a payment read's gateway) and the
// job's values in the order of the posting call (a group sync's owner token as text, a flag as
// "true" or "false").
struct RecordedJob {
  std::string job;
  std::string dir;
  std::string relay;
  std::vector<std::string> fields;
  bool operator==(const RecordedJob&) const = default;
};

class RecordingSession final : public Session {
 public:
  // Writes its lines into `calls`; keeps the families of the session `over` names at each call.
  RecordingSession(std::vector<std::string>& calls, std::function<Session&()> over);
  ~RecordingSession() override;

  // The lines: "spawn-worker <dir>[ after-unlock][ fetch-cycle]", "worker-stopped <dir>",
  // "refresh-mailbox <dir>", "publish <dir> <relay> <mailbox>", "sync <dir> <relay> <chat>",
  // "sync-all <dir> <relay>", "network-online <relay>" or "network-offline <relay>",
  // "delete <id>", "accept-contact <dir> <id>", "decline-contact <dir> <id>",
  // "accept-changed-key <dir> <id>", and "wipe" from the default wipe handle.
  std::vector<std::string>& calls;
  std::vector<RecordedSend> sends;
  std::vector<RecordedJob> jobs;
  // Live workers by their directory's last component.
  std::map<std::string, int> live_workers;
  bool refuse_worker = false;
  // The fetch cycle of every worker started with one, in order.
  std::vector<FetchCycle> fetch_cycles;
  // The wipe handle every worker hands out; unset, one that records "wipe" and succeeds.
  WipeHandle wipe;
  // The events the workers hand out, and their broken channel.
  WorkerFeed feed;
  // What the one-to-one sends and retries answer; unset, they are stored. A refused file is
  // dropped (and so wiped), a stored one kept in `handed_files` with the files of group file
  // jobs. The refused rows are always stored.
  Refusal refuse_send;
  Refusal refuse_retry;  // a retry's own answer, before refuse_send
  // Run as a one-to-one text is handed over, before it is recorded: what the sender holds then.
  std::function<void()> while_sending;
  std::vector<OutgoingFile> handed_files;
  // What a delete answers.
  base::Result<Deletion, Error> deletion = Deletion::NotStored;
  // What a worker does with the reply channel of a changed key's acceptance: send on it, keep it
  // unanswered or drop it. Unset, it replies "accepted" at once.
  using TrustAnswer = runtime::Sender<TrustReply>;
  std::function<void(TrustAnswer)> key_acceptance;

  std::unique_ptr<Worker> start_worker(WorkerStart start) override;
  Texts& texts() override;
  Contacts& contacts() override;
  Groups& groups() override;
  Devices& devices() override;
  Wallet& wallet() override;
  Network& network() override { return over_().network(); }
  std::shared_ptr<ShownSession> make_shown_session() override {
    return over_().make_shown_session();
  }
  Relays& relays() override { return over_().relays(); }
  Profiles& profiles() override { return over_().profiles(); }
  FirstContact& first_contact() override { return over_().first_contact(); }
  Rotation& rotation() override;
  Registration& registration() override;

 private:
  struct Families;
  std::function<Session&()> over_;
  std::unique_ptr<Families> families_;
};

}  // namespace messenger_app::face::testing
