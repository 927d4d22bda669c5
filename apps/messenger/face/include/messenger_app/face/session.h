// Session: the one interface between the desktop and the messaging core. Its operations are what
// the desktop asks of the core, one family to a header (texts.h, contacts.h, groups.h, devices.h,
// wallet.h, network.h, whose second part is relays.h, and first_contact.h, profiles.h,
// rotation.h, registration.h), each an interface of its own that the core's
// session (core_session.h) implements and the test fake (testing/) stands in for; the events a
// running worker reports are in events.h and the errors of the families, one enumeration each, in
// errors.h. A family is added to in its own header and its own source file and nowhere else, so
// that families move onto the face independently. The desktop includes only this folder (and the
// records its families hand out) and links only messenger_app_face (cmake/check_face.py, the test
// Face.desktopIncludes).  What becomes of the desktop's two seams (app_lib/session_services.h):
// SessionServices becomes Session. It hands out the session (`SessionServices::session()`), and as
// each family moves onto the face the services' methods of that family move into it (the network
// bootstrap and relay routing into Network, the pairing into Devices, the resumed confirmations
// into Registration once it is a family); the last family moved leaves SessionServices with the worker's start alone,
// which becomes Session's, and SessionServices goes. SessionWorker, the handle of a running worker,
// becomes Session's worker in the same way: the worker is started by Session::start_worker and
// held as a Worker (worker.h), whose stop and events are its own, and the jobs posted to it are
// operations of the families they belong to, which take the Worker (the sends into Texts, the
// group and MLS jobs into Groups, the device jobs into Devices, the payment reads into Wallet,
// the answers to a contact's request and changed key into Contacts, the rotation's jobs into
// Rotation, the registration's into Registration);
// the Worker keeps only its start, its stop and its events. The
// desktop's SessionWorker is then a seam that hands each post to its family, and goes once the
// commands call the families themselves.  Families that only read or
// write the profile's store take it as `messenger_store::EncryptedDb&` and keep no state; a Session
// is used by one thread at a time, the thread of the command that holds the desktop's state lock.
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
