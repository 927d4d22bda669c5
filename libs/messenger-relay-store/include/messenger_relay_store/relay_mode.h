// The relay's admission mode, fixed when the store is opened. Plain value; any thread.
#pragma once

namespace messenger_relay_store {

enum class RelayMode {
  Public,
  InviteOnly,       // first contact needs an operator-issued invite token
  PrivateSelfHost,  // as InviteOnly, for a relay that serves its owner
};

}  // namespace messenger_relay_store
