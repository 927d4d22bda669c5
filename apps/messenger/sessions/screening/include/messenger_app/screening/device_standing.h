// Whether the device that a stored session is with still belongs to whose session it is: a
// contact's device while the contact's signed device list names it, one of the account's own
// devices while this computer's list names it and it is none this computer removed. What a
// device that no longer belongs writes is refused and its sessions are dropped, so that a
// computer removed from its account (lost or stolen) does not go on writing as the account.
// Free functions on a borrowed profile database, on its thread, called with no transaction
// open: the contact's list may be asked for at the relays first.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string_view>

#include "messenger_app/messaging/messaging_error.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

// Whether this computer's own list names the device of a "self-devices" session, by either name
// such a session has: the device key as lower-case hex (a session this computer opened to it)
// or the 16 hex digits of its identity key (one it opened here, curve_digest16); and whether it
// is none this computer removed (registration::removed_devices). A list that cannot be loaded,
// or the fresh one of an account that never listed a device, holds nothing against a device:
// only the removed ones are refused then.
bool own_device_listed(messenger_store::EncryptedDb& db, std::string_view device_name);

// Whether what the session of `contact_id` with `device_name` opened may be taken as theirs:
// always for "primary"; for another device of a contact while the contact's cached list names
// it, or while no list is known for the contact (registration::contact_list_names_device), the
// list asked for again first over `ask` when it is given (registration::
// reconfirm_contact_device_list_at, at the swarm of the contact's "mb:" mailbox); for one of the
// account's own devices ("self-devices") as own_device_listed says. When it may not, every
// session with that device is dropped, so that nothing more is sealed to it or opened from it.
// Store when they cannot be dropped.
Result<bool> session_device_belongs(messenger_store::EncryptedDb& db, std::string_view contact_id,
                                    std::string_view device_name,
                                    const messenger_relay_client::TransportConfig* ask,
                                    std::stop_token stop);
// The same at the clock reading `now` (Unix seconds).
Result<bool> session_device_belongs_at(messenger_store::EncryptedDb& db,
                                       std::string_view contact_id, std::string_view device_name,
                                       const messenger_relay_client::TransportConfig* ask,
                                       uint64_t now, std::stop_token stop);

}  // namespace messenger_app::messaging
