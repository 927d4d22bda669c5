// The account's linked devices as the interface sees them: the signed device list (shown, a
// device unlinked, the list published again) and this device's multi-device mirror sync
// (registered, run, its status). The commands check, read the store and post one job on the
// identity's messaging worker; none waits on the network. Each command holds the AppState lock
// for its whole run; queue_device_list_publish runs under its caller's lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace app_lib {

class AppState;
struct Backend;

inline constexpr std::string_view kMalformedDeviceKey = "некорректный ключ устройства";
inline constexpr std::string_view kCannotUnlinkThisDevice =
    "нельзя отвязать текущее устройство отсюда";
// Followed by the reason, when a removal stands but its publication could not be queued.
inline constexpr std::string_view kDeviceListNotQueued =
    "устройство отвязано, но список устройств НЕ поставлен на публикацию "
    "(он уйдёт при следующей синхронизации): ";
inline constexpr std::string_view kDeviceSyncOff =
    "синхронизация устройств отключена для этой личности (в «Vazovo» — только по onion, Ф4)";

// One device of the account's list, in the list's order.
struct DeviceRow {
  static constexpr std::string_view kJsonName = "DeviceRow";
  std::string pubkey;  // lower-case hex
  std::string platform;
  std::string label;
  int64_t added_at = 0;  // Unix seconds
  bool is_self = false;

  template <class V>
  void fields(V& v) {
    v("pubkey", pubkey);
    v("platform", platform);
    v("label", label);
    v("added_at", added_at);
    v("is_self", is_self);
  }
  bool operator==(const DeviceRow&) const = default;
};

// This installation's multi-device id, whether a sending route for the account exists (never
// on a device the account dropped) and whether the account dropped this device.
struct MdStatus {
  static constexpr std::string_view kJsonName = "MdStatus";
  std::string device_id;
  bool enabled = false;
  bool unlinked = false;

  template <class V>
  void fields(V& v) {
    v("device_id", device_id);
    v("enabled", enabled);
    v("unlinked", unlinked);
  }
  bool operator==(const MdStatus&) const = default;
};

// Posts the publication of this device's prekeys and the account's signed device list through
// the own mailbox's send relay target. "locked" without a running worker, the target's refusal
// unchanged; a job the worker no longer takes is dropped and still answers success.
base::Result<void, std::string> queue_device_list_publish(Backend& backend);

// The account's devices, this device added to the list first when it is missing (and so the
// list signed and stored); on a device the account dropped, the list that dropped it as held.
// "locked", or the device list's refusal text.
base::Result<std::vector<DeviceRow>, std::string> list_devices(AppState& state);

// Unlinks the device of `pubkey` (hex digits of either case, compared as bytes) from the signed
// list and queues the new list's publication. When that cannot be queued the removal stands,
// the profile is marked "device list due" for the worker's next sync, and the answer is
// kDeviceListNotQueued with the reason. "locked", kMalformedDeviceKey, kCannotUnlinkThisDevice,
// kDeviceUnlinkedText on a device the account dropped, or the removal's text; nothing is changed
// after those refusals.
base::Result<void, std::string> remove_device(AppState& state, std::string_view pubkey);

// queue_device_list_publish as a command; kDeviceUnlinkedText first on a device the account
// dropped.
base::Result<void, std::string> republish_devices(AppState& state);

// Post this device's registration for the mirror sync, and one mirror sync, through the send
// relay target. "locked" without a worker, the target's refusal; md_sync first refuses with
// kDeviceSyncOff when the identity enforces a privacy room or its preference turns the sync off.
// Both refuse with kDeviceUnlinkedText (of messenger_app/face/devices.h) on a
// device the account dropped.
base::Result<void, std::string> md_register(AppState& state);
base::Result<void, std::string> md_sync(AppState& state);

// The multi-device id (made and stored on first use), whether a send relay target can be
// chosen and whether the account dropped this device. "locked" without an open store.
base::Result<MdStatus, std::string> md_status(AppState& state);

}  // namespace app_lib
