// A recording stand-in for the program's start-up and unlock steps: every call appends one line
// to `calls`, in order; the answers are set by the test. The session it hands out for a test's
// backend (`session()`) records what the commands post to the workers, which are fake ones
// (`workers`, whose lines go to `calls` too). Used by one thread at a time (a command's body on the
// blocking pool, then the test).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app_lib/unlock_steps.h"
#include "messenger_app/face/testing/devices_over.h"
#include "messenger_app/face/testing/recording_session.h"
#include "messenger_app/face/testing/relays_over.h"
#include "messenger_app/face/testing/session_over.h"

namespace app_lib::testing {

// What a worker was handed, as the recording session writes it down.
using messenger_app::face::testing::RecordedJob;
using messenger_app::face::testing::RecordedSend;

class RecordingUnlockSteps : public UnlockSteps {
 public:
  std::vector<std::string> calls;
  BootstrapOutcome defaults;
  BootstrapOutcome anchors;
  std::optional<std::string> refuse_device_list;  // the error queue_device_list_publish answers
  // The relays of the session it hands out: the core's own, whose swarm and onion-endpoint
  // reads a test may answer, and whose swarm reads and pin remembering are lines in `calls`.
  messenger_app::face::testing::RelaysOver relays;
  // The devices of that session: the core's own, whose legacy key lift a test may refuse, each
  // lift a line in `calls`.
  messenger_app::face::testing::DevicesOver devices;
  // The session the recording is over: the core's own with `relays` and `devices` unless a test
  // sets another.
  messenger_app::face::Session* face_session = nullptr;
  // The session it hands out: the one above, but for the posts to a worker, which it records,
  // and the workers it starts, which are fake (refused, counted, fed events as the test says).
  messenger_app::face::testing::RecordingSession workers;

  RecordingUnlockSteps();
  RecordingUnlockSteps(const RecordingUnlockSteps&) = delete;
  RecordingUnlockSteps& operator=(const RecordingUnlockSteps&) = delete;

  // The session a test's backend is given.
  messenger_app::face::Session& session();
  // The session under the recording.
  messenger_app::face::Session& unrecorded();
  base::Result<void, std::string> queue_device_list_publish(Backend& backend) override;
  BootstrapOutcome bootstrap_from_defaults(messenger_app::face::Profile& db,
                                           const std::vector<std::filesystem::path>& dirs) override;
  BootstrapOutcome bootstrap_from_external_anchors(messenger_app::face::Profile& db) override;
  void prepare_on_unlock(messenger_app::face::Profile& db) override;
  messenger_app::face::ProfileRefresh refresh_mailbox_epoch(
      std::shared_ptr<const messenger_app::face::ShownSession> shown) override;
  messenger_app::face::ProfileRefresh refresh_after_unlock(
      std::shared_ptr<const messenger_app::face::ShownSession> shown) override;
  void resume_registration_confirms(Backend& backend) override;
  void converge_swarm_across_identities(Backend& backend) override;
  void retry_pending_identity_rotation(const AppHandle& app) override;
  void ensure_and_publish_mailbox(Backend& backend) override;
  void maybe_start_arti_background(const AppHandle& app) override;

 private:
  messenger_app::face::testing::SessionOver core_;
};

}  // namespace app_lib::testing
