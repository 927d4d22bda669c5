/*
 * Keeps an account's devices in a versioned list signed by the account key. The editing methods
 * check the key first, then change the list, raise the version and sign again, so a successful
 * edit ends with a signature that matches the content. On the receiving side, accept_newer
 * replaces a list only with a verified one of the same account and a higher version.
 */
#include "messenger_registration/device_list.h"

#include <algorithm>
#include <limits>

#include "base/canonical.h"
#include "messenger_registration/signed_bytes.h"

namespace messenger_registration::device_list {

namespace {

using core_crypto::signatures::kAccountDeviceList;
using core_crypto::signatures::KeyPair;

bool holds_account(const DeviceList& list, const KeyPair& account) {
  return std::ranges::equal(list.account_pubkey, account.public_key_bytes());
}

// Stops at the largest value, because wrapping to 0 would make the new list look older than the
// one it replaces.
uint64_t next_version(uint64_t version) {
  return version == std::numeric_limits<uint64_t>::max() ? version : version + 1;
}

}  // namespace

std::string display(DeviceListError error) {
  switch (error) {
    case DeviceListError::NotAuthorized:
      return "not authorized (identity key ≠ account)";
    case DeviceListError::Full:
      return "device list full (max " + std::to_string(kMaxDevices) + ")";
    case DeviceListError::DeviceNotInList:
      return "device not in list";
    case DeviceListError::Malformed:
      return "malformed device-list data";
  }
  return "DeviceListError(?)";
}

base::Bytes DeviceList::canonical_bytes() const {
  base::CanonicalWriter w;
  // The count and the order of the devices are signed too, so reordering the entries breaks the
  // signature.
  w.bytes(account_pubkey).u64(version).u32(static_cast<uint32_t>(devices.size()));
  for (const auto& d : devices) {
    w.bytes(d.device_pubkey).text(d.platform).text(d.label);
    w.u64(static_cast<uint64_t>(d.added_at)).bytes(d.prekey_bundle);
  }
  return w.take();
}

base::Result<void, DeviceListError> DeviceList::sign(const KeyPair& account) {
  if (!holds_account(*this, account)) return base::fail(DeviceListError::NotAuthorized);
  identity_sig = sign_bytes(account, kAccountDeviceList, canonical_bytes());
  return base::ok();
}

bool DeviceList::verify() const {
  // Bounds the work before anything is serialised, and keeps the pairwise search below short.
  if (devices.size() > kMaxDevices) return false;
  if (!verify_bytes(account_pubkey, kAccountDeviceList, canonical_bytes(), identity_sig)) {
    return false;
  }
  for (size_t i = 0; i < devices.size(); ++i) {
    if (devices[i].device_pubkey.size() != 32) return false;
    // The editing methods identify a device by its key, so a list holding the same key twice is
    // refused even if its signature is right.
    for (size_t j = 0; j < i; ++j) {
      if (devices[j].device_pubkey == devices[i].device_pubkey) return false;
    }
  }
  return true;
}

base::Result<void, DeviceListError> DeviceList::add_device(const KeyPair& account,
                                                           DeviceEntry entry) {
  if (!holds_account(*this, account)) return base::fail(DeviceListError::NotAuthorized);
  if (entry.device_pubkey.size() != 32) return base::fail(DeviceListError::Malformed);
  // A known key is updated in its place, which needs no free slot and so works on a full list as
  // well. Only a new key can be refused as Full.
  auto same = std::ranges::find(devices, entry.device_pubkey, &DeviceEntry::device_pubkey);
  if (same == devices.end() && devices.size() >= kMaxDevices) {
    return base::fail(DeviceListError::Full);
  }
  if (same != devices.end()) {
    *same = std::move(entry);
  } else {
    devices.push_back(std::move(entry));
  }
  // The version is part of the signed bytes, so it must be raised before signing.
  version = next_version(version);
  return sign(account);
}

base::Result<void, DeviceListError> DeviceList::remove_device(const KeyPair& account,
                                                              base::ByteView device_pubkey) {
  if (!holds_account(*this, account)) return base::fail(DeviceListError::NotAuthorized);
  auto removed = std::erase_if(devices, [&](const DeviceEntry& d) {
    return std::ranges::equal(d.device_pubkey, device_pubkey);
  });
  // An unknown key changes nothing: the version and the old signature stay as they were.
  if (removed == 0) return base::fail(DeviceListError::DeviceNotInList);
  version = next_version(version);
  return sign(account);
}

// Signs the same devices again under a higher version, so that receivers holding version 4 accept
// version 5 and from then on refuse copies of 4.
base::Result<void, DeviceListError> DeviceList::supersede(const KeyPair& account) {
  if (!holds_account(*this, account)) return base::fail(DeviceListError::NotAuthorized);
  version = next_version(version);
  return sign(account);
}

bool accept_newer(DeviceList& current, const DeviceList& received) {
  // An equal version is refused as well: holding 7, a received 7 is dropped and 8 is taken.
  // `current` is left untouched on refusal.
  if (received.account_pubkey != current.account_pubkey || !received.verify() ||
      received.version <= current.version) {
    return false;
  }
  current = received;
  return true;
}

}  // namespace messenger_registration::device_list
