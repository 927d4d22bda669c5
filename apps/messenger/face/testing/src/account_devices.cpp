/*
 * Reads the account key, adds a device and stores an unlinking list, all through the registration
 * code on the profile's own store. The three functions share no state beyond that store. A failed
 * step ends the function and comes back as text.
 */
#include "messenger_app/face/testing/account_devices.h"

#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/registration/account_devices.h"
#include "messenger_app/registration/device_link_state.h"
#include "messenger_app/registration/identity_root.h"

namespace messenger_app::face::testing {

base::Result<core_crypto::signatures::PublicKey, std::string> account_public_key(Profile& profile) {
  return TRY(registration::account_identity_seedless(store_of(profile))).public_key();
}

base::Result<void, std::string> add_account_device(Profile& profile, const DeviceEntry& entry) {
  auto& db = store_of(profile);
  const auto account = TRY(registration::account_identity_seedless(db));
  auto list = TRY(registration::local_device_list(db));
  // The account identity goes in with the entry, and the enlarged list is written only once
  // add_device has succeeded.
  auto added = list.add_device(account, {.device_pubkey = entry.device_pubkey,
                                         .platform = entry.platform,
                                         .label = entry.label,
                                         .added_at = entry.added_at});
  if (!added) return base::fail(messenger_registration::device_list::display(added.error()));
  return registration::store_device_list_change(db, list);
}

base::Result<DeviceList, std::string> store_unlinking_list(Profile& profile,
                                                           uint64_t versions_later) {
  auto& db = store_of(profile);
  auto list = TRY(registration::local_device_list(db));
  if (versions_later > 0) {
    const auto account = TRY(registration::account_identity_seedless(db));
    // The list is signed after its version moves, so the signature is made over the list as
    // stored: version 4 with versions_later 2 is signed as 6, while 0 keeps the list as read.
    list.version += versions_later;
    if (auto signed_list = list.sign(account); !signed_list)
      return base::fail(messenger_registration::device_list::display(signed_list.error()));
  }
  TRY(registration::store_unlinking(db, list));
  // Read back through the core session because callers get the face's DeviceList, not the
  // registration type.
  auto read = core_session().devices().local_device_list(profile);
  if (!read) return base::fail(read.error().detail);
  return std::move(read).value();
}

}  // namespace messenger_app::face::testing
