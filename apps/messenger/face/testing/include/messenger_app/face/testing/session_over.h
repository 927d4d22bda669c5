// A Session over another one, for tests that fake one family and keep the rest real: every
// family is the other session's (the core's own by default) unless the test puts its own in its
// place, and the worker starts as the other session starts it. Holds the families it is given
// by reference: they outlive it. Used by one thread at a time.
#pragma once

#include "messenger_app/face/core_session.h"
#include "messenger_app/face/session.h"

namespace messenger_app::face::testing {

class SessionOver : public Session {
 public:
  explicit SessionOver(Session& under = core_session()) : under_(under) {}

  // The families put in place of the other session's; unset, the other's.
  Texts* texts_family = nullptr;
  Contacts* contacts_family = nullptr;
  Groups* groups_family = nullptr;
  Devices* devices_family = nullptr;
  Wallet* wallet_family = nullptr;
  Network* network_family = nullptr;
  Relays* relays_family = nullptr;
  Profiles* profiles_family = nullptr;
  FirstContact* first_contact_family = nullptr;
  Rotation* rotation_family = nullptr;
  Registration* registration_family = nullptr;

  Session& under() { return under_; }

  std::unique_ptr<Worker> start_worker(WorkerStart start) override {
    return under_.start_worker(std::move(start));
  }
  std::shared_ptr<ShownSession> make_shown_session() override {
    return under_.make_shown_session();
  }
  Texts& texts() override { return texts_family ? *texts_family : under_.texts(); }
  Contacts& contacts() override { return contacts_family ? *contacts_family : under_.contacts(); }
  Groups& groups() override { return groups_family ? *groups_family : under_.groups(); }
  Devices& devices() override { return devices_family ? *devices_family : under_.devices(); }
  Wallet& wallet() override { return wallet_family ? *wallet_family : under_.wallet(); }
  Network& network() override { return network_family ? *network_family : under_.network(); }
  Relays& relays() override { return relays_family ? *relays_family : under_.relays(); }
  Profiles& profiles() override { return profiles_family ? *profiles_family : under_.profiles(); }
  FirstContact& first_contact() override {
    return first_contact_family ? *first_contact_family : under_.first_contact();
  }
  Rotation& rotation() override { return rotation_family ? *rotation_family : under_.rotation(); }
  Registration& registration() override {
    return registration_family ? *registration_family : under_.registration();
  }

 private:
  Session& under_;
};

}  // namespace messenger_app::face::testing
