/*
 * Brings the device's own list entry up to date and stores the list. The two gates run first, then
 * the list, the device key and the prekey header are read; a failure in any of these returns
 * before store_device_list_change is reached. The list is edited as a local copy, and the caller
 * receives it only when nothing had to change or the store succeeded.
 */
#include "messenger_app/registration/self_device.h"

#include <algorithm>
#include <chrono>

#include "messenger_app/multidevice/device_prekeys.h"
#include "messenger_app/registration/device_identity.h"
#include "messenger_app/registration/device_link_state.h"
#include "messenger_app/registration/identity_root.h"
#include "messenger_app/registration/rotation_flags.h"
#include "messenger_store/kv.h"

namespace messenger_app::registration {
namespace {

using messenger_registration::device_list::DeviceEntry;

int64_t unix_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A system clock set before 1970 gives a negative count, which becomes 0.
  return std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

}  // namespace

base::Result<DeviceList, std::string> ensure_self_device(messenger_store::EncryptedDb& db,
                                                         std::string_view label) {
  // While the rotation number is being recovered, this device signs no list.
  TRY(require_recovered_rotation(db));
  // A device the account dropped does not add itself back.
  if (device_unlinked(db)) return base::fail(std::string(kDeviceUnlinkedText));
  const auto account = TRY(account_identity_seedless(db));
  DeviceList list = TRY(local_device_list(db, account));
  auto own = device_pubkey(db);
  if (!own) return base::fail(messenger_store::debug(own.error()));
  auto header = multidevice::self_prekey_header(db);
  if (!header) return base::fail(messaging::debug(header.error()));

  const base::Bytes own_key(own->begin(), own->end());
  const auto listed = std::ranges::find(list.devices, own_key, &DeviceEntry::device_pubkey);
  // The key alone is not enough: an entry with an older header falls through and is replaced. The
  // label is not compared, so a new label with an unchanged header is not stored.
  if (listed != list.devices.end() && listed->prekey_bundle == *header) return list;

  // The header is moved from here, so the comparison above has to come first.
  DeviceEntry entry{.device_pubkey = own_key,
                    .platform = "linux",
                    .label = std::string(label.empty() ? kOwnDeviceLabel : label),
                    .added_at = unix_now(),
                    .prekey_bundle = std::move(header).value()};
  if (auto added = list.add_device(account, std::move(entry)); !added) {
    return base::fail(messenger_registration::device_list::display(added.error()));
  }
  TRY(store_device_list_change(db, list));
  return list;
}

}  // namespace messenger_app::registration
