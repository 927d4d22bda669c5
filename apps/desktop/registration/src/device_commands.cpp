/*
 * Lists, unlinks and syncs the account's devices for the page. The commands that take an AppState
 * lock it on entry and hold it until they return; the helpers take the locked Backend instead and
 * must be called under that lock. Listing and status are answered from the profile directly, while
 * publishing the list, registering and syncing are queued to the running worker, so their success
 * means queued and not carried out. Except for the listing and the status, the commands first
 * refuse a device that the account has dropped.
 */
#include "app_lib/registration/device_commands.h"

#include <algorithm>

#include "app_lib/app_state.h"
#include "app_lib/page_refusal.h"
#include "app_lib/unlock_steps.h"
#include "base/encoding.h"
#include "messenger_app/face/devices.h"

namespace app_lib {
namespace {

namespace face = messenger_app::face;

// The devices of the session the backend runs with.
face::Devices& devices_of(Backend& backend) { return backend.face().devices(); }

// A device job to the running worker, on the route the core takes for it; "locked" without one.
base::Result<void, std::string> queue_device_job(Backend& backend, face::DeviceJob job) {
  // Both pointers are dereferenced in the call below, so a session with a store but no worker is
  // refused as "locked" too.
  if (!backend.worker || !backend.db) return base::fail(std::string("locked"));
  auto queued =
      devices_of(backend).queue_job(*backend.db, *backend.worker, backend.onion_proxy(), job);
  // The core's refusal becomes page text here; on success nothing waits for the job.
  if (!queued) return refuse(queued.error());
  return base::ok();
}

// kDeviceUnlinkedText on a device the account dropped; "locked" without an open store.
base::Result<void, std::string> still_linked(Backend& backend) {
  // The store is tested first because the question about the link is asked of it.
  if (!backend.db) return base::fail(std::string("locked"));
  if (devices_of(backend).device_unlinked(*backend.db))
    return base::fail(std::string(face::kDeviceUnlinkedText));
  return base::ok();
}

// The store must be open: it is dereferenced without a test, which both callers make before they
// come here.
base::Result<face::DevicePublicKey, std::string> own_device_key(Backend& backend) {
  return worded(devices_of(backend).device_pubkey(*backend.db));
}

}  // namespace

// Runs under the caller's lock and takes none itself; remove_device calls it while it still holds
// the state, where a second lock() would wait on its own caller.
base::Result<void, std::string> queue_device_list_publish(Backend& backend) {
  return queue_device_job(backend, face::DeviceJob::PublishList);
}

base::Result<std::vector<DeviceRow>, std::string> list_devices(AppState& state) {
  auto backend = state.lock();
  if (!backend->db) return base::fail(std::string("locked"));
  messenger_app::face::Profile& db = *backend->db;
  face::Devices& devices = devices_of(*backend);
  // A device the account dropped shows the list that dropped it, without adding itself back.
  auto list = devices.device_unlinked(db) ? devices.local_device_list(db)
                                          : devices.ensure_self_device(db, "");
  // One test serves both branches above: a failed read of the local list and a failed self-entry
  // end the command alike, before a row is built.
  if (!list) return refuse(list.error());
  auto own = TRY(own_device_key(*backend));
  std::vector<DeviceRow> rows;
  rows.reserve(list->devices.size());
  for (const auto& entry : list->devices) {
    // The own row is recognised by its key bytes, not by its label, since another device's entry
    // may carry the same label.
    const bool self = std::ranges::equal(entry.device_pubkey, own);
    // Each device names its own entry "this device"; on any other device of the account that
    // name is not true, and the row goes without one.
    const bool foreign_self_name = !self && entry.label == face::kOwnDeviceLabel;
    rows.push_back({.pubkey = base::to_hex(entry.device_pubkey),
                    .platform = entry.platform,
                    .label = foreign_self_name ? std::string() : entry.label,
                    .added_at = entry.added_at,
                    .is_self = self});
  }
  return rows;
}

base::Result<void, std::string> remove_device(AppState& state, std::string_view pubkey) {
  auto backend = state.lock();
  if (!backend->db) return base::fail(std::string("locked"));
  messenger_app::face::Profile& db = *backend->db;
  auto key = base::from_hex(pubkey);
  if (!key) return base::fail(std::string(kMalformedDeviceKey));
  const auto own = TRY(own_device_key(*backend));
  // Tested before the link, so a dropped device that names itself is told it cannot unlink itself,
  // not that it was unlinked.
  if (std::ranges::equal(*key, own)) return base::fail(std::string(kCannotUnlinkThisDevice));
  TRY(still_linked(*backend));
  face::Devices& devices = devices_of(*backend);
  // The removal is made in the profile before the new list is queued, and it is not undone when
  // the queueing fails: an error from here on can come with the device already removed.
  TRY(worded(devices.remove_linked_device(db, *key)));
  auto queued = queue_device_list_publish(*backend);
  if (queued) return base::ok();
  std::string answer = std::string(kDeviceListNotQueued) + queued.error();
  // With the queue refused, the list is marked as due for publishing. If the mark fails as well,
  // its text is added after "; ", so the caller sees the first refusal and then the second.
  if (auto marked = devices.mark_device_list_due(db); !marked)
    answer += "; " + page_refusal(marked.error());
  return base::fail(std::move(answer));
}

base::Result<void, std::string> republish_devices(AppState& state) {
  auto backend = state.lock();
  // Without a store the link check is passed over, and queue_device_job gives the "locked" answer.
  if (backend->db) TRY(still_linked(*backend));
  return queue_device_list_publish(*backend);
}

base::Result<void, std::string> md_register(AppState& state) {
  auto backend = state.lock();
  if (backend->db) TRY(still_linked(*backend));
  return queue_device_job(*backend, face::DeviceJob::Register);
}

base::Result<void, std::string> md_sync(AppState& state) {
  auto backend = state.lock();
  // Decided before the store is looked at, so with sync switched off or in a privacy room the
  // answer is kDeviceSyncOff even when the profile is locked.
  if (backend->privacy_room() || !backend->user_privacy_prefs().multidevice_sync)
    return base::fail(std::string(kDeviceSyncOff));
  if (backend->db) TRY(still_linked(*backend));
  return queue_device_job(*backend, face::DeviceJob::Sync);
}

base::Result<MdStatus, std::string> md_status(AppState& state) {
  auto backend = state.lock();
  if (!backend->db) return base::fail(std::string("locked"));
  MdStatus status;
  face::Devices& devices = devices_of(*backend);
  status.device_id = devices.device_id(*backend->db);
  status.unlinked = devices.device_unlinked(*backend->db);
  // A dropped device reads as not enabled even when its jobs have a route; a linked one needs that
  // route.
  status.enabled = !status.unlinked && backend->own_jobs_routed();
  return status;
}

}  // namespace app_lib
