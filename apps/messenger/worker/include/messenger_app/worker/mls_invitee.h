// A member of a new MLS group as a job names it: the contact and the contact's mailbox. A plain
// value, built on the posting thread and read on the worker thread.
#pragma once

#include <string>

namespace messenger_app::runtime {

struct MlsInvitee {
  std::string contact;
  std::string mailbox;
  bool operator==(const MlsInvitee&) const = default;
};

}  // namespace messenger_app::runtime
