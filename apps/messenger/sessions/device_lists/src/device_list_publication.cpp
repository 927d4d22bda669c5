#include "messenger_app/registration/device_list_publication.h"

#include <algorithm>
#include <charconv>
#include <chrono>

#include "base/encoding.h"
#include "json/codec.h"
#include "messenger_app/multidevice/account_swarm.h"
#include "messenger_app/registration/device_identity.h"
#include "messenger_app/registration/device_link_state.h"
#include "messenger_app/registration/device_list_due.h"
#include "messenger_app/registration/device_list_swarm.h"
#include "messenger_app/registration/identity_root.h"
#include "messenger_app/registration/self_device.h"
#include "messenger_store/kv.h"

namespace messenger_app::registration {
namespace {

using messenger_relay_client::RelayClient;
using messenger_relay_client::RelayClientError;

std::string not_sent() { return display(RelayClientError(RelayClientError::Kind::RelayUnavailable)); }

base::Result<std::vector<RelayClient>, std::string> account_clients(
    messenger_store::EncryptedDb& db, const messenger_relay_client::TransportConfig& transport) {
  auto clients = multidevice::account_swarm_clients(db, transport);
  if (!clients) return base::fail(messaging::debug(clients.error()));
  return std::move(clients).value();
}

// The newest verified list of the account on its swarm.
base::Result<DeviceList, std::string> fetch_self_device_list_swarm(
    messenger_store::EncryptedDb& db, const messenger_relay_client::TransportConfig& transport,
    const core_crypto::signatures::KeyPair& account, std::stop_token stop) {
  const std::vector<RelayClient> clients = TRY(account_clients(db, transport));
  if (clients.empty()) {
    return base::fail(std::string("device-list fetch: no swarm member reachable (fail-closed)"));
  }
  return fetch_device_list_over_swarm(clients, account.public_key_bytes(), std::move(stop));
}

// Another device's list of the same version as this one's (two devices that each changed
// the list once, as a new device and the one that linked it do): the entries only it holds
// are added to this one's, which thereby becomes newer than both; a device this one removed
// is not added, and a list that still names one is outdone all the same. A list of another
// account, one that does not verify or of another version is left alone. Whether this one
// changed.
bool join_same_version(DeviceList& local, const DeviceList& fetched,
                       const core_crypto::signatures::KeyPair& account,
                       const std::vector<base::Bytes>& removed) {
  if (fetched.version != local.version || fetched.account_pubkey != local.account_pubkey ||
      !fetched.verify())
    return false;
  bool changed = false;
  for (const auto& entry : fetched.devices) {
    const bool known = std::ranges::any_of(
        local.devices, [&](const auto& own) { return own.device_pubkey == entry.device_pubkey; });
    const bool dropped = std::ranges::find(removed, entry.device_pubkey) != removed.end();
    if (known || dropped || !local.add_device(account, entry)) continue;
    changed = true;
  }
  if (!changed && names_removed(fetched, removed)) changed = local.supersede(account).has_value();
  return changed;
}

// A removed device that publishes its own list at the version of this one's removal, after this
// one fetched, replaces the removal on the relays (they keep the later of two equal versions), and
// its next join finds nothing newer; it may do so again right after this one outdid it, as each of
// its syncs refreshes its prekey header. So a join that fetched a list naming a device this one
// removed notes the time, and the join is due again at every sync (even when this publication
// fails) until the swarm has served lists without any removed device for kRemovalQuiet. Whether
// the join is due again.
base::Result<bool, std::string> removal_contested(messenger_store::EncryptedDb& db, bool named) {
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  if (named) {
    const std::string at = std::to_string(now);
    if (auto put = messenger_store::put_blob(db, kRemovalContestedKey, base::as_bytes(at)); !put)
      return base::fail(messenger_store::debug(put.error()));
    return true;
  }
  const std::string noted = messenger_store::get_text(db, kRemovalContestedKey);
  if (noted.empty()) return false;
  int64_t at = 0;
  const auto [end, error] = std::from_chars(noted.data(), noted.data() + noted.size(), at);
  // A time that does not read, or one ahead of the clock, starts the quiet time now.
  if (error != std::errc() || end != noted.data() + noted.size() || at > now)
    return removal_contested(db, true);
  if (now - at < kRemovalQuiet.count()) return true;
  if (auto gone = messenger_store::delete_blob(db, kRemovalContestedKey); !gone)
    return base::fail(messenger_store::debug(gone.error()));
  return false;
}

}  // namespace

base::Result<void, std::string> publish_device_list(
    messenger_store::EncryptedDb& db, const messenger_relay_client::TransportConfig& transport,
    std::stop_token stop) {
  const DeviceList list = TRY(ensure_self_device(db, ""));
  const std::string json = wire_json::to_json(list);
  const std::vector<RelayClient> clients = TRY(account_clients(db, transport));
  if (clients.empty()) {
    return base::fail(std::string("device-list publish: no swarm member reachable (fail-closed)"));
  }
  const std::string account_hex = base::to_hex(list.account_pubkey);
  size_t accepted = 0;
  for (const auto& client : clients) {
    if (stop.stop_requested()) break;
    if (client.upload_device_list(account_hex, list.version, base::Bytes(json.begin(), json.end()),
                                  stop)) {
      ++accepted;
    }
  }
  if (accepted == 0) {
    return base::fail(std::string("device-list publish: no swarm member accepted the upload"));
  }
  return base::ok();
}

base::Result<DeviceList, std::string> link_self_into_device_list(
    messenger_store::EncryptedDb& db, const messenger_relay_client::TransportConfig& transport,
    std::stop_token stop) {
  if (device_unlinked(db)) return base::fail(std::string(kDeviceUnlinkedText));
  const auto account = TRY(account_identity_seedless(db));
  auto fetched = fetch_self_device_list_swarm(db, transport, account, stop);
  if (stop.stop_requested()) return base::fail(not_sent());
  if (fetched) {
    auto own = device_pubkey(db);
    if (!own) return base::fail(messenger_store::debug(own.error()));
    DeviceList local = TRY(local_device_list(db, account));
    const DeviceList held = local;
    // The devices this one removed stay removed, whatever list of another device names them.
    const std::vector<base::Bytes> removed = removed_devices(db);
    if (TRY(removal_contested(db, names_removed(*fetched, removed)))) TRY(mark_device_list_due(db));
    if (messenger_registration::device_list::accept_newer(local, *fetched)) {
      (void)drop_removed(local, account, removed);
      if (drops_device(held, local, *own)) {
        TRY(store_unlinking(db, local));
        return base::fail(std::string(kDeviceUnlinkedText));
      }
      TRY(store_device_list_change(db, local));
    } else if (join_same_version(local, *fetched, account, removed)) {
      TRY(store_device_list_change(db, local));
    }
  }
  TRY(publish_device_list(db, transport, stop));
  return local_device_list(db, account);
}

}  // namespace messenger_app::registration
