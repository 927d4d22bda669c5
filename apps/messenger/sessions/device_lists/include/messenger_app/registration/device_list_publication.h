// The account's signed device list on the relays of the account mailbox's swarm: this device
// uploads the list with its own entry current, and joins a list that the account's other
// devices published before. Blocking functions on a borrowed profile database, run on the
// messaging worker's thread; relays are asked one after another, each request taking the
// worker's stop token, so a stopped job sends nothing more.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/result.h"
#include "messenger_app/registration/account_devices.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::registration {

// The profile's key-value entry that holds the time (Unix seconds, decimal) of the last join
// that fetched a list naming a device this one removed.
inline constexpr std::string_view kRemovalContestedKey = "device_list_contested";
// How long the swarm must serve lists without a removed device before the joins stop coming
// again at every sync.
inline constexpr std::chrono::seconds kRemovalQuiet{30};

// Brings this device's entry up to date (ensure_self_device, whose refusal is answered) and
// uploads the list to every relay of the account swarm; success when one answered 2xx, else
// "device-list publish: no swarm member accepted the upload", or "device-list publish: no
// swarm member reachable (fail-closed)" when the swarm has no relay. The account mailbox's
// error in its debug form.
base::Result<void, std::string> publish_device_list(
    messenger_store::EncryptedDb& db, const messenger_relay_client::TransportConfig& transport,
    std::stop_token stop = {});

// Adopts the account swarm's newest verified list when it is newer than the local one (same
// account, verified, a higher version); one of the same version adds the devices only it
// holds to the local list. The devices this one removed are never taken up: an adopted list
// loses them (one version up each), and a list of the same version that names them leaves the
// local one one version up, so the local list replaces it. A changed list is stored with the changed
// device set noted; a failed fetch (also a swarm without relays) is dropped. Then
// publishes (so the list gains or refreshes this device, one version up, only when it has to)
// and answers the local list as it now reads. A newer list that drops this device (see
// drops_device) is stored with this device marked unlinked, nothing is published, and the
// answer is kDeviceUnlinkedText, as it is at once on a device already marked. A fetched list
// that names a device this one removed is noted (kRemovalContestedKey) and marks the list due
// (device_list_due.h): the next syncs join again, until the swarm has served lists without
// any removed device for kRemovalQuiet. Errors: the account key, the device key, the local
// list, the save, the note, the mark and the publication; "RelayUnavailable" when stopped after
// the fetch.
base::Result<DeviceList, std::string> link_self_into_device_list(
    messenger_store::EncryptedDb& db, const messenger_relay_client::TransportConfig& transport,
    std::stop_token stop = {});

}  // namespace messenger_app::registration
