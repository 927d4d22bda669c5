/*
 * Replaces the steps run at unlock with entries in one shared log, calls, which tests compare to
 * see which steps ran and in what order. The relay and device fakes and the workers write to the
 * same log, so their lines fall between the steps' own. A test sets outcomes beforehand through
 * fields such as defaults, anchors and refuse_device_list.
 */
#include "app_lib/testing/unlock_steps_fake.h"

#include "app_lib/app_state.h"
#include "messenger_app/face/core_session.h"

namespace app_lib::testing {

// The lambda reads face_session when it is called, not when the fake is built. It holds this
// object's address, as the pointers set below do, so the fake must stay where it was built.
RecordingUnlockSteps::RecordingUnlockSteps()
    : workers(calls, [this]() -> messenger_app::face::Session& { return unrecorded(); }) {
  relays.log = &calls;
  core_.relays_family = &relays;
  devices.log = &calls;
  core_.devices_family = &devices;
}

messenger_app::face::Session& RecordingUnlockSteps::session() { return workers; }

messenger_app::face::Session& RecordingUnlockSteps::unrecorded() {
  return face_session ? *face_session : core_;
}

base::Result<void, std::string> RecordingUnlockSteps::queue_device_list_publish(Backend& backend) {
  // Logged before the refusal is looked at, so a refused call leaves its line too, such as
  // "queue-device-list aaa" for a worker on directory aaa.
  calls.push_back("queue-device-list " + (backend.worker
                                              ? backend.worker->profile_dir().filename().string()
                                              : std::string("without worker")));
  if (refuse_device_list) return base::fail(*refuse_device_list);
  return base::ok();
}

BootstrapOutcome RecordingUnlockSteps::bootstrap_from_defaults(
    messenger_app::face::Profile&, const std::vector<std::filesystem::path>&) {
  calls.push_back("bootstrap-defaults");
  return defaults;
}

BootstrapOutcome RecordingUnlockSteps::bootstrap_from_external_anchors(
    messenger_app::face::Profile&) {
  calls.push_back("bootstrap-anchors");
  return anchors;
}

void RecordingUnlockSteps::prepare_on_unlock(messenger_app::face::Profile&) {
  calls.push_back("prepare-on-unlock");
}

messenger_app::face::ProfileRefresh RecordingUnlockSteps::refresh_mailbox_epoch(
    std::shared_ptr<const messenger_app::face::ShownSession>) {
  // The refresh does nothing, and asking for it leaves no line in the log.
  return [](messenger_app::face::Profile&, const messenger_app::face::StopFlag&) {};
}

messenger_app::face::ProfileRefresh RecordingUnlockSteps::refresh_after_unlock(
    std::shared_ptr<const messenger_app::face::ShownSession>) {
  return [](messenger_app::face::Profile&, const messenger_app::face::StopFlag&) {};
}

void RecordingUnlockSteps::resume_registration_confirms(Backend& backend) {
  calls.push_back(std::string("resume-confirms") + (backend.worker ? "" : " without worker"));
}

void RecordingUnlockSteps::converge_swarm_across_identities(Backend& backend) {
  // Counts every standby entry, whether or not it holds an open store.
  calls.push_back("converge-swarm " + std::to_string(backend.standby.size()) + " standby");
}

void RecordingUnlockSteps::retry_pending_identity_rotation(const AppHandle&) {
  calls.push_back("retry-rotation");
}

void RecordingUnlockSteps::ensure_and_publish_mailbox(Backend&) {
  calls.push_back("publish-mailbox");
}

void RecordingUnlockSteps::maybe_start_arti_background(const AppHandle&) {
  calls.push_back("maybe-start-arti");
}

}  // namespace app_lib::testing
