// One stored Olm session that an account-envelope batch tries fetched envelopes on: whose it
// is (contact and chat), the device name it is kept under (the slot name for contacts, 16 hex
// digits for the account's own devices under "self-devices"), and the session itself. Built and
// owned by the batch, in the order it tries them. Plain value; one caller at a time.
#pragma once

#include <string>

#include "messenger_crypto/session.h"

namespace messenger_app::messaging {

struct CandidateSession {
  std::string contact_id;
  std::string chat_id;
  std::string device_name;
  messenger_crypto::MessengerSession session;
};

}  // namespace messenger_app::messaging
