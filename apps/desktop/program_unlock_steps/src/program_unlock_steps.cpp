#include "app_lib/program_unlock_steps/program_unlock_steps.h"

#include "app_lib/contacts/own_mailbox.h"
#include "app_lib/helpers/onion_proxy.h"
#include "app_lib/lan/bootstrap_file.h"
#include "app_lib/lan/lan_defaults.h"
#include "app_lib/lan/refresh_hooks.h"
#include "app_lib/registration/device_commands.h"
#include "app_lib/registration/identity_rotation.h"
#include "app_lib/registration/registration_commands.h"
#include "app_lib/swarm_setup/swarm_convergence.h"

namespace app_lib {
namespace {

BootstrapOutcome session_outcome(const lan::LanBootstrapOutcome& outcome) {
  using Kind = lan::LanBootstrapOutcome::Kind;
  switch (outcome.kind) {
    case Kind::Configured:
      return {.kind = BootstrapOutcome::Kind::Applied};
    case Kind::Rejected:
      return {.kind = BootstrapOutcome::Kind::Rejected, .reason = outcome.reason};
    case Kind::AlreadyConfigured:
      return {.kind = BootstrapOutcome::Kind::AlreadyConfigured};
    case Kind::NoDefaults:
    case Kind::NoAnchors:
      break;
  }
  return {.kind = BootstrapOutcome::Kind::NothingToApply};
}

class ProgramUnlockSteps final : public UnlockSteps {
 public:
  explicit ProgramUnlockSteps(messenger_app::face::Session& session) : session_(session) {}

  base::Result<void, std::string> queue_device_list_publish(Backend& backend) override {
    return app_lib::queue_device_list_publish(backend);
  }
  BootstrapOutcome bootstrap_from_defaults(
      messenger_app::face::Profile& db, const std::vector<std::filesystem::path>& dirs) override {
    return session_outcome(lan::bootstrap_from_defaults(session_, db, dirs));
  }
  BootstrapOutcome bootstrap_from_external_anchors(messenger_app::face::Profile& db) override {
    return session_outcome(lan::bootstrap_from_external_anchors(session_, db));
  }
  void prepare_on_unlock(messenger_app::face::Profile& db) override {
    lan::prepare_on_unlock(session_, db);
  }
  messenger_app::face::ProfileRefresh refresh_mailbox_epoch(
      std::shared_ptr<const messenger_app::face::ShownSession> shown) override {
    return [&session = session_, shown = std::move(shown)](
               messenger_app::face::Profile& db, const messenger_app::face::StopFlag& flags) {
      lan::refresh_mailbox_epoch(session, db, flags, shown->onion_proxy());
    };
  }
  messenger_app::face::ProfileRefresh refresh_after_unlock(
      std::shared_ptr<const messenger_app::face::ShownSession> shown) override {
    return [&session = session_, shown = std::move(shown)](
               messenger_app::face::Profile& db, const messenger_app::face::StopFlag& flags) {
      lan::refresh_after_unlock(session, db, flags, shown->onion_proxy());
    };
  }
  void resume_registration_confirms(Backend& backend) override {
    app_lib::resume_registration_confirms(backend);
  }
  void converge_swarm_across_identities(Backend& backend) override {
    app_lib::converge_swarm_across_identities(
        backend, [](messenger_app::face::Worker& worker) { worker.refresh_mailbox(); });
  }
  void retry_pending_identity_rotation(const AppHandle& app) override {
    app_lib::retry_pending_identity_rotation(app);
  }
  void ensure_and_publish_mailbox(Backend& backend) override {
    (void)app_lib::ensure_and_publish_mailbox(backend);
  }
  void maybe_start_arti_background(const AppHandle& app) override {
    app_lib::maybe_start_arti_background(app);
  }

 private:
  messenger_app::face::Session& session_;
};

}  // namespace

std::shared_ptr<UnlockSteps> program_unlock_steps(messenger_app::face::Session& session) {
  return std::make_shared<ProgramUnlockSteps>(session);
}

}  // namespace app_lib
