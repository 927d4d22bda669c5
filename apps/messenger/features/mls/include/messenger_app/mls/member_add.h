// The owner's MLS step of adding an invitee whose key package was validated: one commit with
// the Add proposal, merged at once without waiting for delivery, and the Welcome for the new
// member carrying the ratchet tree. Functions on in-memory state; the caller saves it.
#pragma once

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_app/mls/account.h"
#include "messenger_app/mls/payloads.h"
#include "mls/group.h"
#include "mls/key_package.h"

namespace messenger_app::mls {

struct AddedMember {
  base::Bytes commit;   // MLSMessage for the members before the addition
  base::Bytes welcome;  // MLSMessage for the new member
};

// The group moves one epoch on with the key package's client in its tree.
base::Result<AddedMember, MlsInputError> add_validated_member(::mls::Provider& provider,
                                                              const MlsIdentity& identity,
                                                              ::mls::Group& group,
                                                              const ::mls::KeyPackage& key_package);

}  // namespace messenger_app::mls
