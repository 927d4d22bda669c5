// A recording stand-in for the session services: every call appends one line to `calls`, in
// order; the answers are set by the test; the worker can be refused; live workers are counted
// per directory name; a test may override a service. Used by one thread at a time (a command's
// body on the blocking pool, then the test).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app_lib/session_services.h"
#include "messenger_app/face/testing/devices_over.h"
#include "messenger_app/face/testing/relays_over.h"
#include "messenger_app/face/testing/session_over.h"

namespace app_lib::testing {

// What a worker was handed: a send ("text", "file", "retry") or a refused row it was asked to
// record
// ("refused-text", "refused-file"). `body` is the text, the handed file's path or the refused
// attachment's name.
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

// A group, MLS, device, call or cover job a worker was handed: its kind ("group-send",
// "mls-create", "publish-device-list", "call-send", "cover-ping", ...), the worker's directory
// name, the target relay and the job's values in the order of the posting call (a group sync's
// owner token as text).
struct RecordedJob {
  std::string job;
  std::string dir;
  std::string relay;
  std::vector<std::string> fields;
  bool operator==(const RecordedJob&) const = default;
};

class RecordingServices : public SessionServices {
 public:
  std::vector<std::string> calls;
  std::map<std::string, int> live_workers;  // by the directory's last component
  // The wipe handle every worker hands out; by default one that records "wipe" and succeeds.
  WipeHandle wipe;
  bool refuse_worker = false;
  BootstrapOutcome defaults;
  BootstrapOutcome anchors;
  std::optional<std::string> refuse_device_list;  // the error queue_device_list_publish answers
  // What a worker does with the reply channel of a changed-key acceptance: send on it, keep it
  // unanswered or drop it. Unset, every worker replies "accepted" at once.
  std::function<void(messenger_app::face::Sender<KeyAcceptanceReply>)> key_acceptance;
  // Sends and refused rows, in order, of every worker.
  std::vector<RecordedSend> sends;
  // What send_msg, retry_msg and send_file answer; unset, they accept. A refused file is dropped
  // (and so wiped), an accepted one kept in `handed_files`.
  SendRefusal refuse_send;
  // What delete_msg answers (each call is the line "delete <id>" in `calls`).
  base::Result<MessageDeletion, std::string> deletion = MessageDeletion();
  std::vector<messenger_app::face::OutgoingFile> handed_files;
  // The fetch cycle of every worker spawned with one, in order.
  std::vector<messenger_app::face::FetchCycle> fetch_cycles;
  // The events the workers hand out through try_recv, oldest first.
  std::deque<messenger_app::face::Event> events;
  // Set, try_recv throws this text, as a worker whose channel broke would.
  std::optional<std::string> broken_recv;
  // Group, MLS, device, call, cover and relay-stake jobs of every worker, in order; the files of
  // group file jobs go to `handed_files`.
  std::vector<RecordedJob> jobs;
  // The relays of the session it hands out: the core's own, whose swarm and onion-endpoint
  // reads a test may answer, and whose swarm reads and pin remembering are lines in `calls`.
  messenger_app::face::testing::RelaysOver relays;
  // The devices of that session: the core's own, whose legacy key lift a test may refuse, each
  // lift a line in `calls`.
  messenger_app::face::testing::DevicesOver devices;
  // The session it hands out: the core's own with `relays` unless a test sets another.
  messenger_app::face::Session* face_session = nullptr;

  RecordingServices();
  RecordingServices(const RecordingServices&) = delete;
  RecordingServices& operator=(const RecordingServices&) = delete;

  messenger_app::face::Session& session() override;
  base::Result<void, std::string> queue_device_list_publish(Backend& backend) override;
  BootstrapOutcome bootstrap_from_defaults(messenger_store::EncryptedDb& db,
                                           const std::vector<std::filesystem::path>& dirs) override;
  BootstrapOutcome bootstrap_from_external_anchors(messenger_store::EncryptedDb& db) override;
  void prepare_on_unlock(messenger_store::EncryptedDb& db) override;
  messenger_app::face::RefreshCallback refresh_mailbox_epoch() override;
  messenger_app::face::RefreshCallback refresh_after_unlock() override;
  std::unique_ptr<SessionWorker> spawn_worker(WorkerSpawn spawn) override;
  void resume_registration_confirms(Backend& backend) override;
  void converge_swarm_across_identities(Backend& backend) override;
  void retry_pending_identity_rotation(const AppHandle& app) override;
  void ensure_and_publish_mailbox(Backend& backend) override;
  void maybe_start_arti_background(const AppHandle& app) override;

 private:
  messenger_app::face::testing::SessionOver core_;
};

}  // namespace app_lib::testing
