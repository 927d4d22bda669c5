// The distribution of this device's sender key of a group: the signed "\0TGRPD2\0" payload of
// the current chain, sent over the one-to-one channel to every member and to the account's
// other devices, device by device where a member lists its devices, else on the member's
// primary session. Whom it reached is recorded per chain generation, so that a repeated run
// sends only to those still missing and a new generation reaches everybody again; the group's
// rekey mark is cleared once every target has it. Blocking calls on the messaging worker's
// thread with its store handle; every relay request takes the job's stop token, and once it is
// raised nothing more is written (the run answers Relay(RelayUnavailable)).
#pragma once

#include <cstddef>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

#include "messenger_app/groups/member_relays.h"
#include "messenger_app/messaging/history.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::groups {

// The member mailboxes the current chain has reached, in this run or an earlier one of the
// same generation. A member behind a closed send gate, without a relay, a route or a session,
// or whose send fails stays out. Errors: the own chain's, binding's (Crypto when there is
// none), delivery record's and identity's; Store for the member list, a stored session that
// cannot be read and the rekey mark; Crypto for one that does not restore; the device path's.
messaging::Result<std::set<std::string>> group_distribute_inner(
    messenger_store::EncryptedDb& db, const MemberRelays& relays,
    const messaging::HistoryKey& history_key, std::string_view group_id,
    std::string_view own_mailbox, std::stop_token stop = {});

// The number of covered members.
messaging::Result<size_t> group_distribute_swarm(messenger_store::EncryptedDb& db,
                                                 const MemberRelays& relays,
                                                 const messaging::HistoryKey& history_key,
                                                 std::string_view group_id,
                                                 std::string_view own_mailbox,
                                                 std::stop_token stop = {});

}  // namespace messenger_app::groups
