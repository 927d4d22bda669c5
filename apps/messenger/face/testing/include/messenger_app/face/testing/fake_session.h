// A stand-in for the core's session, for the desktop's tests: one fake per family, each of them set
// and read by the test directly. Used by one thread at a time.
#pragma once

#include "messenger_app/face/core_session.h"
#include "messenger_app/face/session.h"
#include "messenger_app/face/testing/fake_contacts.h"
#include "messenger_app/face/testing/fake_devices.h"
#include "messenger_app/face/testing/fake_first_contact.h"
#include "messenger_app/face/testing/fake_groups.h"
#include "messenger_app/face/testing/fake_network.h"
#include "messenger_app/face/testing/fake_profiles.h"
#include "messenger_app/face/testing/fake_relays.h"
#include "messenger_app/face/testing/fake_registration.h"
#include "messenger_app/face/testing/fake_rotation.h"
#include "messenger_app/face/testing/fake_texts.h"
#include "messenger_app/face/testing/fake_wallet.h"

namespace messenger_app::face::testing {

class FakeSession final : public Session {
 public:
  FakeTexts fake_texts;
  FakeContacts fake_contacts;
  FakeGroups fake_groups;
  FakeDevices fake_devices;
  FakeWallet fake_wallet;
  FakeNetwork fake_network;
  FakeRelays fake_relays;
  FakeProfiles fake_profiles;
  FakeFirstContact fake_first_contact;
  FakeRotation fake_rotation;
  FakeRegistration fake_registration;

  Texts& texts() override { return fake_texts; }
  Contacts& contacts() override { return fake_contacts; }
  Groups& groups() override { return fake_groups; }
  Devices& devices() override { return fake_devices; }
  Wallet& wallet() override { return fake_wallet; }
  Network& network() override { return fake_network; }
  Relays& relays() override { return fake_relays; }
  Profiles& profiles() override { return fake_profiles; }
  FirstContact& first_contact() override { return fake_first_contact; }
  Rotation& rotation() override { return fake_rotation; }
  Registration& registration() override { return fake_registration; }
  // No worker starts under the fake.
  std::unique_ptr<Worker> start_worker(WorkerStart) override { return nullptr; }
  // The core's own: the tests show the program's session to it as the program does.
  std::shared_ptr<ShownSession> make_shown_session() override {
    return core_session().make_shown_session();
  }
};

}  // namespace messenger_app::face::testing
