// Sending a group control over the one-to-one channel: the owner snapshot or removal proposal
// waiting in the group's control outbox, or a fresh snapshot of the current roster when none
// waits. A snapshot is re-signed by this (controlling) device and goes to every member its
// member list names; a proposal goes unsigned to the owner rows only. Each member gets it on
// every listed device, else on its primary session under a name that every retry gives again.
// A snapshot's delivery record says who has it; members behind a closed send gate are noted as
// owed, and the outbox is cleared only once every member attempted has it. Blocking calls on
// the messaging worker's thread with its store handle; every relay request takes the job's stop
// token, and once it is raised nothing more is written (the run answers Relay
// (RelayUnavailable), outbox and owed note untouched).
#pragma once

#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string_view>

#include "messenger_app/groups/member_relays.h"
#include "messenger_app/messaging/history.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::groups {

// The number of members counted as delivered. `epoch` is the epoch of a fresh snapshot only;
// `naming_key` keys the envelope names. Errors (nothing noted, outbox untouched): the outbox's,
// the metadata's, Store for the member list, the controller's, the author keys' and the
// signature's; Crypto or Store for the own identity, the delivery record's, the device path's,
// Store when a stored primary session cannot be read and Crypto when it does not restore.
messaging::Result<size_t> group_send_control_inner(
    messenger_store::EncryptedDb& db, const MemberRelays& relays,
    const messaging::HistoryKey& naming_key, std::string_view group_id,
    std::string_view own_mailbox, uint64_t epoch, std::stop_token stop = {});

}  // namespace messenger_app::groups
