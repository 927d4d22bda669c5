#include "app_lib/registration/device_commands.h"

#include <algorithm>

#include "app_lib/app_state.h"
#include "app_lib/session_services.h"
#include "base/encoding.h"
#include "messenger_app/multidevice/device_prekeys.h"
#include "messenger_app/registration/account_devices.h"
#include "messenger_app/registration/device_identity.h"
#include "messenger_app/registration/device_link_state.h"
#include "messenger_app/registration/device_list_due.h"
#include "messenger_app/registration/self_device.h"

namespace app_lib {
namespace {

namespace registration = messenger_app::registration;

// The running worker and the own mailbox's send relay target, for posting a device job.
base::Result<RelayTarget, std::string> device_job_target(Backend& backend) {
  if (!backend.worker) return base::fail(std::string("locked"));
  return backend.send_relay_target(backend.my_mailbox());
}

// kDeviceUnlinkedText on a device the account dropped; "locked" without an open store.
base::Result<void, std::string> still_linked(Backend& backend) {
  if (!backend.db) return base::fail(std::string("locked"));
  if (registration::device_unlinked(*backend.db))
    return base::fail(std::string(registration::kDeviceUnlinkedText));
  return base::ok();
}

base::Result<registration::DevicePublicKey, std::string> own_device_key(
    messenger_store::EncryptedDb& db) {
  auto key = registration::device_pubkey(db);
  if (!key) return base::fail(messenger_store::debug(key.error()));
  return *key;
}

}  // namespace

base::Result<void, std::string> queue_device_list_publish(Backend& backend) {
  auto target = TRY(device_job_target(backend));
  backend.worker->publish_device_list(target);
  return base::ok();
}

base::Result<std::vector<DeviceRow>, std::string> list_devices(AppState& state) {
  auto backend = state.lock();
  if (!backend->db) return base::fail(std::string("locked"));
  messenger_store::EncryptedDb& db = *backend->db;
  // A device the account dropped shows the list that dropped it, without adding itself back.
  auto list = registration::device_unlinked(db) ? registration::local_device_list(db)
                                                : registration::ensure_self_device(db, "");
  if (!list) return base::fail(std::move(list).error());
  auto own = TRY(own_device_key(db));
  std::vector<DeviceRow> rows;
  rows.reserve(list->devices.size());
  for (const auto& entry : list->devices) {
    rows.push_back({.pubkey = base::to_hex(entry.device_pubkey),
                    .platform = entry.platform,
                    .label = entry.label,
                    .added_at = entry.added_at,
                    .is_self = std::ranges::equal(entry.device_pubkey, own)});
  }
  return rows;
}

base::Result<void, std::string> remove_device(AppState& state, std::string_view pubkey) {
  auto backend = state.lock();
  if (!backend->db) return base::fail(std::string("locked"));
  messenger_store::EncryptedDb& db = *backend->db;
  auto key = base::from_hex(pubkey);
  if (!key) return base::fail(std::string(kMalformedDeviceKey));
  const auto own = TRY(own_device_key(db));
  if (std::ranges::equal(*key, own)) return base::fail(std::string(kCannotUnlinkThisDevice));
  TRY(still_linked(*backend));
  TRY(registration::remove_linked_device(db, *key));
  auto queued = queue_device_list_publish(*backend);
  if (queued) return base::ok();
  std::string answer = std::string(kDeviceListNotQueued) + queued.error();
  if (auto marked = registration::mark_device_list_due(db); !marked) answer += "; " + marked.error();
  return base::fail(std::move(answer));
}

base::Result<void, std::string> republish_devices(AppState& state) {
  auto backend = state.lock();
  if (backend->db) TRY(still_linked(*backend));
  return queue_device_list_publish(*backend);
}

base::Result<void, std::string> md_register(AppState& state) {
  auto backend = state.lock();
  if (backend->db) TRY(still_linked(*backend));
  auto target = TRY(device_job_target(*backend));
  backend->worker->md_register(target);
  return base::ok();
}

base::Result<void, std::string> md_sync(AppState& state) {
  auto backend = state.lock();
  if (backend->privacy_room() || !backend->user_privacy_prefs().multidevice_sync)
    return base::fail(std::string(kDeviceSyncOff));
  if (backend->db) TRY(still_linked(*backend));
  auto target = TRY(device_job_target(*backend));
  backend->worker->md_sync(target);
  return base::ok();
}

base::Result<MdStatus, std::string> md_status(AppState& state) {
  auto backend = state.lock();
  if (!backend->db) return base::fail(std::string("locked"));
  MdStatus status;
  status.device_id = messenger_app::multidevice::device_id(*backend->db);
  status.unlinked = registration::device_unlinked(*backend->db);
  status.enabled = !status.unlinked && backend->send_relay_target(backend->my_mailbox()).has_value();
  return status;
}

}  // namespace app_lib
