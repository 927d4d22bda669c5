// Session: the one interface between the desktop and the messaging core. Its operations are what
// the desktop asks of the core, one family to a header (texts.h, contacts.h, groups.h, devices.h,
// wallet.h, network.h with its second part relays.h, first_contact.h, profiles.h, rotation.h and
// registration.h), each an interface of its own that the core's session (core_session.h)
// implements and the test fake (testing/) stands in for; a running worker is held as a Worker
// (worker.h), the events it reports are in events.h and the errors of the families, one
// enumeration each, in errors.h. A family is added to in its own header and its own source file
// and nowhere else, so that families grow independently. The desktop includes only this folder
// (and the records its families hand out) and links only messenger_app_face
// (cmake/check_face.py, the test Face.desktopIncludes).
//
// What became of the desktop's two seams: SessionServices handed out the session and is gone;
// the desktop's backend holds the session itself, given where its state is made (the program
// passes core_session(), a test its own), and reaches the core only through it. What is left
// beside it, app_lib::UnlockSteps (app_lib/unlock_steps.h), holds only the desktop program's own
// steps at start-up and unlock (the network bootstrap, the refreshes, the mailbox's publication
// and the background walks), which the program implements over the face and tests keep out.
// SessionWorker, the desktop's handle of a running worker, is gone: the backend holds each
// identity's Worker as the session started it, and the commands hand each post to its family with
// it themselves (the sends into Texts, the group and MLS jobs into Groups, the device jobs into
// Devices, the payment reads into Wallet, the answers to a contact's request and changed key into
// Contacts, the rotation's jobs into Rotation, the registration's into Registration); the Worker
// keeps only its stop, its events, its wipe and its mailbox refresh.
//
// Families that only read or write the profile's store take the open profile (profile.h), which
// the core made and reaches into on its own side, and keep no state; a Session is used by one
// thread at a time, the thread of the command that holds the desktop's state lock. A text's send
// and its retry take the identity the state holds open (open_identity.h) and that lock
// themselves.
#pragma once

#include "messenger_app/face/contacts.h"
#include "messenger_app/face/devices.h"
#include "messenger_app/face/first_contact.h"
#include "messenger_app/face/groups.h"
#include "messenger_app/face/network.h"
#include "messenger_app/face/profiles.h"
#include "messenger_app/face/registration.h"
#include "messenger_app/face/relays.h"
#include "messenger_app/face/rotation.h"
#include "messenger_app/face/texts.h"
#include "messenger_app/face/wallet.h"
#include "messenger_app/face/worker.h"

namespace messenger_app::face {

class Session {
 public:
  virtual ~Session() = default;

  // Starts the messaging worker of an opened identity (worker.h); nothing when it could not
  // start: its database does not open under the key, or the worker's thread does not come up.
  virtual std::unique_ptr<Worker> start_worker(WorkerStart start) = 0;
  // A shown session of its own (worker.h): the desktop's state makes the one its workers read.
  virtual std::shared_ptr<ShownSession> make_shown_session() = 0;

  virtual Texts& texts() = 0;
  virtual Contacts& contacts() = 0;
  virtual Groups& groups() = 0;
  virtual Devices& devices() = 0;
  virtual Wallet& wallet() = 0;
  virtual Network& network() = 0;
  virtual Relays& relays() = 0;
  virtual Profiles& profiles() = 0;
  virtual FirstContact& first_contact() = 0;
  virtual Rotation& rotation() = 0;
  virtual Registration& registration() = 0;
};

}  // namespace messenger_app::face
