// An account's signed list of its devices: each entry a device key with that device's prekey
// material, signed by the account identity key and versioned so that a newer list replaces an
// older one and never the reverse. The edits re-sign the list. Plain value; one thread at a
// time per list, the functions themselves are pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "core_crypto/signatures.h"
#include "json/codec.h"

namespace messenger_registration::device_list {

inline constexpr size_t kMaxDevices = 5;

enum class DeviceListError : uint8_t { NotAuthorized, Full, DeviceNotInList, Malformed };

// "not authorized (identity key ≠ account)", "device list full (max 5)", …
std::string display(DeviceListError error);

struct DeviceEntry {
  static constexpr std::string_view kJsonName = "DeviceEntry";
  base::Bytes device_pubkey;  // 32 bytes in a valid list
  std::string platform;
  std::string label;
  int64_t added_at = 0;       // Unix seconds, set by the caller
  base::Bytes prekey_bundle;  // opaque here

  template <class V>
  void fields(V& v) {
    v("device_pubkey", device_pubkey);
    v("platform", platform);
    v("label", label);
    v("added_at", added_at);
    v("prekey_bundle", prekey_bundle);
  }
  bool operator==(const DeviceEntry&) const = default;
};

struct DeviceList {
  static constexpr std::string_view kJsonName = "DeviceList";
  base::Bytes account_pubkey;  // 32 bytes in a valid list
  uint64_t version = 0;        // one up with every edit, saturating
  std::vector<DeviceEntry> devices;
  base::Bytes identity_sig;

  // account_pubkey behind its length, version, the device count, then each device's key,
  // platform and label behind lengths, added_at and prekey_bundle behind its length.
  base::Bytes canonical_bytes() const;
  // NotAuthorized unless `account` holds account_pubkey; nothing changes then.
  base::Result<void, DeviceListError> sign(const core_crypto::signatures::KeyPair& account);
  // At most 5 devices, a valid account key, a 64-byte signature that verifies, 32-byte device
  // keys, no key twice.
  bool verify() const;
  // Replaces the entry of the same device key in place, else appends (Full at 5); then one
  // version up and signed. A refused edit changes nothing.
  base::Result<void, DeviceListError> add_device(const core_crypto::signatures::KeyPair& account,
                                                 DeviceEntry entry);
  // Removes every entry of that key (DeviceNotInList when none); then one version up and
  // signed.
  base::Result<void, DeviceListError> remove_device(const core_crypto::signatures::KeyPair& account,
                                                    base::ByteView device_pubkey);
  // One version up and signed with the entries unchanged, so that this list replaces another
  // of the same version (NotAuthorized as sign, changing nothing).
  base::Result<void, DeviceListError> supersede(const core_crypto::signatures::KeyPair& account);

  template <class V>
  void fields(V& v) {
    v("account_pubkey", account_pubkey);
    v("version", version);
    v("devices", devices);
    v("identity_sig", identity_sig);
  }
  bool operator==(const DeviceList&) const = default;
};

// Replaces `current` with `received` and answers true only when the received list is of the
// same account, verifies and has a strictly higher version.
bool accept_newer(DeviceList& current, const DeviceList& received);

}  // namespace messenger_registration::device_list
