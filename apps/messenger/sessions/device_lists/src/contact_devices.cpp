#include "messenger_app/registration/contact_devices.h"

#include <algorithm>
#include <limits>

#include "base/clock.h"
#include "base/encoding.h"
#include "json/codec.h"
#include "messenger_app/delivery/swarm_clients.h"
#include "messenger_app/registration/device_list_swarm.h"
#include "messenger_crypto/identity_public_key.h"
#include "messenger_crypto/prekey_bundle.h"
#include "messenger_store/contact_keys.h"
#include "messenger_store/contacts.h"
#include "messenger_store/create_once.h"
#include "messenger_store/kv.h"
#include "messenger_store/sessions.h"

namespace messenger_app::registration {
namespace {

using Wide = unsigned __int128;

// Decimal digits after an optional sign, into `magnitude`; false for no digits, anything else
// or a value past `limit`.
bool parse_magnitude(std::string_view digits, Wide limit, Wide& magnitude) {
  if (digits.empty()) return false;
  magnitude = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    magnitude = magnitude * 10 + unsigned(c - '0');
    if (magnitude > limit) return false;
  }
  return true;
}

// "contact_devlist_ts:" as a signed 64-bit decimal with an optional sign; 0 when missing or
// anything else.
int64_t stored_fetch_time(messenger_store::EncryptedDb& db, std::string_view contact_id) {
  auto stored = messenger_store::get_blob(db, contact_device_list_time_key(contact_id));
  if (!stored) return 0;
  std::string_view text = base::as_text(*stored);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  const Wide limit = Wide(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
  Wide magnitude = 0;
  if (!parse_magnitude(text, limit, magnitude)) return 0;
  return negative ? int64_t(-__int128(magnitude)) : int64_t(magnitude);
}

// How long ago `key` stamped a time, for a gate: nothing for no stamp (or one that does not
// read) and for a stamp in the future, which holds nothing back.
std::optional<uint64_t> age_of_stamp(messenger_store::EncryptedDb& db, std::string_view key,
                                     uint64_t now) {
  auto stored = messenger_store::get_blob(db, key);
  if (!stored) return std::nullopt;
  Wide at = 0;
  if (!parse_magnitude(base::as_text(*stored), std::numeric_limits<int64_t>::max(), at))
    return std::nullopt;
  if (at > Wide(now)) return std::nullopt;
  return uint64_t(Wide(now) - at);
}

// "contact_devlist_maxver:" as an unsigned 64-bit decimal with an optional "+"; 0 when missing
// or anything else, nothing when it cannot be read.
std::optional<uint64_t> stored_max_version(messenger_store::EncryptedDb& db,
                                           std::string_view contact_id) {
  auto stored = messenger_store::read_blob(db, contact_device_list_max_version_key(contact_id));
  if (!stored) return std::nullopt;
  if (!*stored) return 0;
  std::string_view text = base::as_text(**stored);
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  Wide magnitude = 0;
  if (!parse_magnitude(text, std::numeric_limits<uint64_t>::max(), magnitude)) return 0;
  return uint64_t(magnitude);
}

std::vector<SendTarget> send_targets(const DeviceList& list) {
  std::vector<SendTarget> targets;
  targets.reserve(list.devices.size());
  for (const auto& entry : list.devices) {
    targets.push_back({base::to_hex(entry.device_pubkey), entry.prekey_bundle});
  }
  return targets;
}

std::optional<std::vector<SendTarget>> targets_of_cached(const std::optional<base::Bytes>& cached) {
  if (!cached) return std::nullopt;
  auto list = wire_json::from_json<DeviceList>(base::ByteView(*cached));
  if (!list) return std::nullopt;
  return send_targets(*list);
}

// The Curve25519 key of the contact's pinned identity; empty when there is none or it does not
// read.
std::string pinned_curve(messenger_store::EncryptedDb& db, std::string_view contact_id) {
  auto blob = messenger_store::get_crypto_contact_identity(db, contact_id);
  if (!blob || !*blob) return {};
  auto identity = wire_json::from_json<messenger_crypto::IdentityPublicKey>(base::ByteView(**blob));
  return identity ? identity->curve25519_b64 : std::string();
}

bool names_device(const DeviceList& list, std::string_view device_fp) {
  return std::ranges::any_of(list.devices, [&](const auto& entry) {
    return base::to_hex(entry.device_pubkey) == device_fp;
  });
}

// The devices of `fetched` that the contact's messages did not reach before it, with those the
// mark holds already and `fetched` still lists: every device of no earlier cached list, and,
// where none was cached, every device but the one of the pinned identity, which the single
// session reached.
std::vector<std::string> devices_now_owed(messenger_store::EncryptedDb& db,
                                          std::string_view contact_id,
                                          const std::optional<base::Bytes>& cached,
                                          const DeviceList& fetched) {
  std::vector<std::string> owed;
  for (const std::string& device : contact_devices_added(db, contact_id)) {
    if (names_device(fetched, device)) owed.push_back(device);
  }
  std::optional<DeviceList> before;
  if (cached) {
    if (auto parsed = wire_json::from_json<DeviceList>(base::ByteView(*cached)))
      before = std::move(parsed).value();
  }
  const std::string pinned = before ? std::string() : pinned_curve(db, contact_id);
  for (const auto& entry : fetched.devices) {
    std::string device = base::to_hex(entry.device_pubkey);
    if (std::ranges::find(owed, device) != owed.end()) continue;
    if (before) {
      if (names_device(*before, device)) continue;
    } else {
      auto bundle = messenger_crypto::PrekeyBundle::from_relay(entry.prekey_bundle);
      if (!bundle || bundle->identity.curve25519_b64 == pinned) continue;
    }
    owed.push_back(std::move(device));
  }
  return owed;
}

// Drops the contact's sessions with the devices that the cached list names and `list` does not:
// devices removed from the contact's account, to which nothing more is sealed and from which
// nothing more is opened; and marks that a list dropped a device
// (contact_device_list_dropped_key). Whether every write went.
bool drop_devices_left_out(messenger_store::EncryptedDb& db, std::string_view contact_id,
                           const std::optional<base::Bytes>& cached, const DeviceList& list) {
  if (!cached) return true;
  auto before = wire_json::from_json<DeviceList>(base::ByteView(*cached));
  if (!before) return true;
  bool dropped = false;
  for (const auto& entry : before->devices) {
    const std::string device = base::to_hex(entry.device_pubkey);
    if (names_device(list, device)) continue;
    if (!messenger_store::delete_crypto_sessions_of_device(db, contact_id, device)) return false;
    dropped = true;
  }
  return !dropped || messenger_store::put_blob(db, contact_device_list_dropped_key(contact_id),
                                               base::as_bytes(std::string_view("1")));
}

// The three cache entries, the devices a send still owes and the drop of the sessions with
// devices the list left out, together or none; a failure is dropped, the fetched list is
// answered all the same.
void store_accepted(messenger_store::EncryptedDb& db, std::string_view contact_id,
                    const DeviceList& list, uint64_t now) {
  auto tx = messenger_store::JoinedTransaction::begin(db);
  if (!tx) return;
  const std::string json = wire_json::to_json(list);
  const std::string at = std::to_string(now);
  const std::string version = std::to_string(list.version);
  const std::optional<base::Bytes> cached =
      messenger_store::get_blob(db, contact_device_list_key(contact_id));
  std::string owed;
  for (const std::string& device : devices_now_owed(db, contact_id, cached, list))
    owed.append(device).append("\n");
  if (!drop_devices_left_out(db, contact_id, cached, list)) return;
  const std::string added_key = contact_device_list_added_key(contact_id);
  if (!messenger_store::put_blob(db, contact_device_list_key(contact_id), base::as_bytes(json)) ||
      !messenger_store::put_blob(db, contact_device_list_time_key(contact_id), base::as_bytes(at)) ||
      !messenger_store::put_blob(db, contact_device_list_max_version_key(contact_id),
                                 base::as_bytes(version)) ||
      !(owed.empty() ? messenger_store::delete_blob(db, added_key)
                     : messenger_store::put_blob(db, added_key, base::as_bytes(owed)))) {
    return;
  }
  (void)tx->commit();
}

// The contact's pinned account key; nothing when it is missing, empty or cannot be read.
std::optional<base::Bytes> pinned_account_key(messenger_store::EncryptedDb& db,
                                              std::string_view contact_id) {
  auto pinned = messenger_store::read_blob(db, contact_account_pubkey_key(contact_id));
  if (!pinned || !*pinned || (*pinned)->empty()) return std::nullopt;
  return std::move(**pinned);
}

// The newest list the swarm of `contact_mailbox` holds under `account_pubkey`, when it may be
// taken (its version not below the highest accepted one), stored as accepted at `now`. Nothing
// for no relay, no verified list, a rollback, a highest version that cannot be read or a stop;
// nothing is stored then.
std::optional<DeviceList> fetch_and_accept(messenger_store::EncryptedDb& db,
                                           std::string_view contact_id,
                                           std::string_view contact_mailbox,
                                           const base::Bytes& account_pubkey,
                                           const messenger_relay_client::TransportConfig& transport,
                                           uint64_t now, std::stop_token stop) {
  const auto clients = messaging::swarm_clients_and_keys(db, contact_mailbox, transport).clients;
  if (clients.empty()) return std::nullopt;
  auto fetched = fetch_device_list_over_swarm(clients, account_pubkey, stop);
  if (!fetched || stop.stop_requested()) return std::nullopt;
  // A highest version that cannot be read is not taken for 0, which would let an older list
  // through and lower it.
  const std::optional<uint64_t> max_version = stored_max_version(db, contact_id);
  if (!max_version || fetched->version < *max_version) return std::nullopt;
  store_accepted(db, contact_id, *fetched, now);
  return std::move(*fetched);
}

}  // namespace

std::string contact_device_list_key(std::string_view contact_id) {
  return messenger_store::contact_key(messenger_store::kContactDeviceListPrefix, contact_id);
}
std::string contact_device_list_time_key(std::string_view contact_id) {
  return messenger_store::contact_key(messenger_store::kContactDeviceListTimePrefix, contact_id);
}
std::string contact_device_list_max_version_key(std::string_view contact_id) {
  return messenger_store::contact_key(messenger_store::kContactDeviceListMaxVersionPrefix,
                                      contact_id);
}
std::string contact_device_list_asked_key(std::string_view contact_id) {
  return messenger_store::contact_key(messenger_store::kContactDeviceListAskedPrefix, contact_id);
}
std::string contact_device_list_added_key(std::string_view contact_id) {
  return messenger_store::contact_key(messenger_store::kContactDeviceListAddedPrefix, contact_id);
}

std::string contact_device_list_dropped_key(std::string_view contact_id) {
  return messenger_store::contact_key(messenger_store::kContactDeviceListDroppedPrefix, contact_id);
}

bool contact_dropped_devices(messenger_store::EncryptedDb& db, std::string_view contact_id) {
  // A mark that cannot be read counts as set: the copies then go where every device looks.
  auto stored = messenger_store::read_blob(db, contact_device_list_dropped_key(contact_id));
  return !stored || (*stored && !(*stored)->empty());
}

std::vector<std::string> contact_devices_added(messenger_store::EncryptedDb& db,
                                               std::string_view contact_id) {
  std::vector<std::string> devices;
  const std::string stored =
      messenger_store::get_text(db, contact_device_list_added_key(contact_id));
  for (size_t at = 0; at < stored.size();) {
    const size_t end = std::min(stored.find('\n', at), stored.size());
    if (end > at) devices.push_back(stored.substr(at, end - at));
    at = end + 1;
  }
  return devices;
}

std::optional<std::vector<SendTarget>> contact_send_devices(
    messenger_store::EncryptedDb& db, std::string_view contact_id,
    std::string_view contact_mailbox, const messenger_relay_client::TransportConfig& transport,
    std::stop_token stop) {
  return contact_send_devices_at(db, contact_id, contact_mailbox, transport, base::unix_seconds(),
                                 std::move(stop));
}

std::optional<std::vector<SendTarget>> contact_send_devices_at(
    messenger_store::EncryptedDb& db, std::string_view contact_id,
    std::string_view contact_mailbox, const messenger_relay_client::TransportConfig& transport,
    uint64_t now, std::stop_token stop) {
  const std::optional<base::Bytes> account_pubkey = pinned_account_key(db, contact_id);
  if (!account_pubkey) return std::nullopt;

  const int64_t fetched_at = stored_fetch_time(db, contact_id);
  const std::optional<base::Bytes> cached =
      messenger_store::get_blob(db, contact_device_list_key(contact_id));
  // A time stamp in the future counts as fresh.
  if (__int128(now) - __int128(fetched_at) < __int128(kContactDeviceListTtlSecs)) {
    if (auto targets = targets_of_cached(cached)) return targets;
  }
  if (auto fetched = fetch_and_accept(db, contact_id, contact_mailbox, *account_pubkey, transport,
                                      now, stop))
    return send_targets(*fetched);
  return targets_of_cached(cached);
}

bool device_list_asked_lately(messenger_store::EncryptedDb& db, std::string_view contact_id,
                              uint64_t now) {
  const std::optional<uint64_t> age =
      age_of_stamp(db, contact_device_list_asked_key(contact_id), now);
  return age && *age < kContactDeviceListRecheckSecs;
}

bool recheck_contact_device_list_at(messenger_store::EncryptedDb& db, std::string_view contact_id,
                                    std::string_view contact_mailbox,
                                    const messenger_relay_client::TransportConfig& transport,
                                    uint64_t now, std::stop_token stop) {
  const std::optional<base::Bytes> account_pubkey = pinned_account_key(db, contact_id);
  if (!account_pubkey) return false;
  // Only an earlier question of this kind holds this one back: a list the last send fetched a
  // moment ago cannot name a device that was linked and wrote since.
  if (device_list_asked_lately(db, contact_id, now)) return false;
  (void)messenger_store::put_blob(db, contact_device_list_asked_key(contact_id),
                                  base::as_bytes(std::to_string(now)));
  return fetch_and_accept(db, contact_id, contact_mailbox, *account_pubkey, transport, now, stop)
      .has_value();
}

bool recheck_contact_device_list(messenger_store::EncryptedDb& db, std::string_view contact_id,
                                 std::string_view contact_mailbox,
                                 const messenger_relay_client::TransportConfig& transport,
                                 std::stop_token stop) {
  return recheck_contact_device_list_at(db, contact_id, contact_mailbox, transport,
                                        base::unix_seconds(), std::move(stop));
}

namespace {

// The contact's cached list while it still counts: it verifies under the pinned account key and
// its version is not below the highest accepted one.
std::optional<DeviceList> counted_cached_list(messenger_store::EncryptedDb& db,
                                              std::string_view contact_id) {
  const std::optional<base::Bytes> account_pubkey = pinned_account_key(db, contact_id);
  if (!account_pubkey) return std::nullopt;
  auto cached = messenger_store::read_blob(db, contact_device_list_key(contact_id));
  if (!cached || !*cached) return std::nullopt;
  auto list = verify_device_list_bytes(**cached, *account_pubkey);
  const std::optional<uint64_t> max_version = stored_max_version(db, contact_id);
  if (!list || !max_version || list->version < *max_version) return std::nullopt;
  return std::move(list).value();
}

}  // namespace

std::optional<std::string> contact_device_of_curve(messenger_store::EncryptedDb& db,
                                                   std::string_view contact_id,
                                                   std::string_view curve25519_b64) {
  if (curve25519_b64.empty()) return std::nullopt;
  const std::optional<DeviceList> list = counted_cached_list(db, contact_id);
  if (!list) return std::nullopt;
  for (const auto& entry : list->devices) {
    auto bundle = messenger_crypto::PrekeyBundle::from_relay(entry.prekey_bundle);
    if (bundle && bundle->identity.curve25519_b64 == curve25519_b64)
      return base::to_hex(entry.device_pubkey);
  }
  return std::nullopt;
}

bool reconfirm_contact_device_list_at(messenger_store::EncryptedDb& db, std::string_view contact_id,
                                      std::string_view contact_mailbox,
                                      const messenger_relay_client::TransportConfig& transport,
                                      uint64_t now, std::stop_token stop) {
  const std::optional<base::Bytes> account_pubkey = pinned_account_key(db, contact_id);
  if (!account_pubkey) return false;
  const std::optional<uint64_t> accepted =
      age_of_stamp(db, contact_device_list_time_key(contact_id), now);
  if ((accepted && *accepted < kContactDeviceListRecheckSecs) ||
      device_list_asked_lately(db, contact_id, now))
    return false;
  if (fetch_and_accept(db, contact_id, contact_mailbox, *account_pubkey, transport, now, stop))
    return true;
  if (stop.stop_requested()) return false;
  (void)messenger_store::put_blob(db, contact_device_list_asked_key(contact_id),
                                  base::as_bytes(std::to_string(now)));
  return false;
}

std::optional<bool> contact_list_names_device(messenger_store::EncryptedDb& db,
                                              std::string_view contact_id,
                                              std::string_view device_id) {
  const std::optional<DeviceList> list = counted_cached_list(db, contact_id);
  if (!list) return std::nullopt;
  return names_device(*list, device_id);
}

std::optional<messenger_crypto::envelope_wrap::WrapPublicKey> contact_device_envelope_key(
    messenger_store::EncryptedDb& db, std::string_view contact_id, std::string_view device_id) {
  const std::optional<DeviceList> list = counted_cached_list(db, contact_id);
  if (!list) return std::nullopt;
  for (const auto& entry : list->devices) {
    if (base::to_hex(entry.device_pubkey) != device_id) continue;
    auto bundle = messenger_crypto::PrekeyBundle::from_relay(entry.prekey_bundle);
    if (!bundle) return std::nullopt;
    return bundle->envelope_key;
  }
  return std::nullopt;
}

}  // namespace messenger_app::registration
