/*
 * Gathers the core's families of operations behind one Session: each family accessor returns the
 * object its own core function provides, while workers and shown sessions come from factory calls.
 */
#include "messenger_app/face/core_session.h"

#include "messenger_app/core/families.h"

namespace messenger_app::face {
namespace {

class CoreSession final : public Session {
 public:
  Texts& texts() override { return core_texts(); }
  Contacts& contacts() override { return core_contacts(); }
  Groups& groups() override { return core_groups(); }
  Devices& devices() override { return core_devices(); }
  Wallet& wallet() override { return core_wallet(); }
  Network& network() override { return core_network(); }
  Relays& relays() override { return core_relays(); }
  Profiles& profiles() override { return core_profiles(); }
  FirstContact& first_contact() override { return core_first_contact(); }
  Rotation& rotation() override { return core_rotation(); }
  Registration& registration() override { return core_registration(); }
  // Every worker started here receives the same budget object, so mailbox refreshes draw on one
  // allowance however many workers there are.
  std::unique_ptr<Worker> start_worker(WorkerStart start) override {
    return start_core_worker(std::move(start), refresh_budget_);
  }
  std::shared_ptr<ShownSession> make_shown_session() override { return make_core_shown_session(); }

 private:
  // One per program: the session is made once.
  std::shared_ptr<runtime::MailboxRefreshBudget> refresh_budget_ =
      runtime::MailboxRefreshBudget::create();
};

}  // namespace

// Built on first use and kept until the program ends; this is what makes the budget a single one.
Session& core_session() {
  static CoreSession session;
  return session;
}

}  // namespace messenger_app::face
