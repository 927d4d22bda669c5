// The devices of a contact that a message must be sealed to, from the contact's signed device
// list: fetched from the swarm of the contact's mailbox under the contact's pinned account key,
// cached per contact for an hour ("contact_devlist:", "contact_devlist_ts:",
// "contact_devlist_maxver:" followed by the contact id) and guarded against rollback by the
// highest version ever accepted. A blocking function on a borrowed profile database; the
// database's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "messenger_app/registration/account_devices.h"
#include "messenger_crypto/envelope_wrap.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::registration {

// How long an accepted list is served from the cache without asking the relays.
inline constexpr uint64_t kContactDeviceListTtlSecs = 3600;
// How long after one question for an unknown device's sake a first message from another one does
// not ask again.
inline constexpr uint64_t kContactDeviceListRecheckSecs = 30;

std::string contact_device_list_key(std::string_view contact_id);
std::string contact_device_list_time_key(std::string_view contact_id);
std::string contact_device_list_max_version_key(std::string_view contact_id);
// "contact_devlist_asked:" and the contact id: when a first message from an unknown device last
// made the list be asked for, answered or not (Unix seconds, decimal).
std::string contact_device_list_asked_key(std::string_view contact_id);
// "contact_devlist_added:" and the contact id: the devices (lower-case hex of the device key, one
// a line) that lists accepted since the contact's last send added to the devices its messages
// reached until then (the devices of the list cached before, or where none was, the device of
// the pinned identity). The sends that no device has shown are owed to them; the send that
// takes them up removes the mark.
std::string contact_device_list_added_key(std::string_view contact_id);
// "contact_devlist_dropped:" and the contact id: set once a list accepted for the contact left
// out a device that the list cached before named (a device removed from the contact's account).
// A pair root is agreed with one device of a contact; once a device is gone, the root may be
// the one agreed with it, whose pair mailbox the devices left never poll, so what goes to the
// contact's devices goes to the contact's account mailbox instead, which all of them poll.
std::string contact_device_list_dropped_key(std::string_view contact_id);
// Whether that mark is set; one that cannot be read counts as set.
bool contact_dropped_devices(messenger_store::EncryptedDb& db, std::string_view contact_id);

// The devices that mark names, in the order they were added; none when it is missing.
std::vector<std::string> contact_devices_added(messenger_store::EncryptedDb& db,
                                               std::string_view contact_id);

// One send target per device of the contact's list, in list order; nothing when no list is
// known. Without a pinned account key nothing is asked. A cached list younger than an hour is
// answered as it is; otherwise the swarm of `contact_mailbox` is asked, and a fetched list
// whose version is not below the highest accepted one is stored and answered, the devices
// it adds are marked (contact_device_list_added_key), and the contact's sessions with the devices
// it no longer names are dropped (removed from the contact's account, they are sealed to and
// opened from no more) and the drop marked (contact_device_list_dropped_key). Every failure (no
// relay, no verified list, a rollback, a highest version that cannot be read, a stop) falls back to
// the cached list whatever its age, and stores nothing. Never fails.
std::optional<std::vector<SendTarget>> contact_send_devices(
    messenger_store::EncryptedDb& db, std::string_view contact_id,
    std::string_view contact_mailbox, const messenger_relay_client::TransportConfig& transport,
    std::stop_token stop = {});
// The same at the clock reading `now` (Unix seconds).
std::optional<std::vector<SendTarget>> contact_send_devices_at(
    messenger_store::EncryptedDb& db, std::string_view contact_id,
    std::string_view contact_mailbox, const messenger_relay_client::TransportConfig& transport,
    uint64_t now, std::stop_token stop = {});

// Whether a first message from an unknown device made the contact's list be asked for less
// than kContactDeviceListRecheckSecs before `now` (contact_device_list_asked_key); a stamp
// that does not read, or one in the future, holds nothing back.
bool device_list_asked_lately(messenger_store::EncryptedDb& db, std::string_view contact_id,
                              uint64_t now);

// Asks the swarm of `contact_mailbox` for the contact's list again, whatever the age of the
// cached one, unless a list was asked for this way lately (device_list_asked_lately; a list a
// send fetched just before holds nothing back): a first message came from a device key nothing
// known names, which may be a device the contact linked since its list was cached, or before
// any was.
// The time of asking is stored first, so that relays that do not answer are not asked again
// for every stranger's message. A fetched list is taken as contact_send_devices takes it
// (verified under the pinned account key, not below the highest version accepted) and cached.
// True when a list was accepted; false without a pinned account key, while the last question is
// that recent, and on every failure, which stores no list.
bool recheck_contact_device_list(messenger_store::EncryptedDb& db, std::string_view contact_id,
                                 std::string_view contact_mailbox,
                                 const messenger_relay_client::TransportConfig& transport,
                                 std::stop_token stop = {});
// The same at the clock reading `now` (Unix seconds).
bool recheck_contact_device_list_at(messenger_store::EncryptedDb& db, std::string_view contact_id,
                                    std::string_view contact_mailbox,
                                    const messenger_relay_client::TransportConfig& transport,
                                    uint64_t now, std::stop_token stop = {});

// Asks the swarm of `contact_mailbox` for the contact's list once more before what a device of
// the list wrote is taken, unless a list was accepted or asked for within
// kContactDeviceListRecheckSecs before `now`: a device the contact removed from its account
// (lost or stolen) must not go on writing as the contact for the cached list's hour. A fetched
// list is taken as contact_send_devices takes it; a question that brings none stamps the time
// of asking (contact_device_list_asked_key), so that relays that do not answer are not asked
// again for every message, while a list accepted holds no stranger's first message back. True
// when a list was accepted; false without a pinned account key, while the last answer or
// question is that recent, and on every failure, which stores no list.
bool reconfirm_contact_device_list_at(messenger_store::EncryptedDb& db, std::string_view contact_id,
                                      std::string_view contact_mailbox,
                                      const messenger_relay_client::TransportConfig& transport,
                                      uint64_t now, std::stop_token stop = {});

// Whether the contact's cached list names device `device_id` (lower-case hex of its device
// key), under the same conditions as contact_device_of_curve; nothing without a pinned account
// key or such a list, when there is no list to hold a device against. No request is made.
std::optional<bool> contact_list_names_device(messenger_store::EncryptedDb& db,
                                              std::string_view contact_id,
                                              std::string_view device_id);

// The device of the contact's cached list whose prekey header names `curve25519_b64` as its
// identity key: its device id (the lower-case hex of its device key, as send targets name it).
// The list counts only while it verifies under the contact's pinned account key and its version
// is not below the highest accepted one. Nothing without a pinned key, such a list or such a
// device; a read that fails counts as nothing. No request is made.
std::optional<std::string> contact_device_of_curve(messenger_store::EncryptedDb& db,
                                                   std::string_view contact_id,
                                                   std::string_view curve25519_b64);

// The envelope key that the entry of device `device_id` (lower-case hex of its device key) in
// the contact's cached list publishes, under the same conditions as contact_device_of_curve;
// the key to which what goes to that device alone is wrapped. No request is made.
std::optional<messenger_crypto::envelope_wrap::WrapPublicKey> contact_device_envelope_key(
    messenger_store::EncryptedDb& db, std::string_view contact_id, std::string_view device_id);

}  // namespace messenger_app::registration
