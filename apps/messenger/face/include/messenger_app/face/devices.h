// Devices: the operations of devices and linking (the account's devices, their signed list, this
// installation's keys and mailboxes, linking a new device and the account's backup key) that the
// desktop asks of the core, on the open profile's store, and the device jobs posted to its
// running worker. Implemented by the core's own session
// (core_session.h) and by the test fake (testing/fake_session.h). Called on the thread of the
// desktop's command, under the lock that guards the borrowed database handle.
//
// The records the family hands out come with it, with the pure rules over them: the linking
// ceremony (the new device's LinkNew and the donor's reply, which run on the caller's thread and
// touch no store), the backup key's encoding and the refusals' words.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"
#include "messenger_app/face/errors.h"
#include "messenger_app/face/profile.h"
#include "messenger_app/face/profiles.h"
#include "messenger_app/face/worker.h"
#include "messenger_app/linking/account_backup_key.h"
#include "messenger_app/linking/device_linking.h"
#include "messenger_app/linking/migration_bundle.h"
#include "messenger_app/vaultflow/creation.h"
#include "messenger_app/vaultflow/keystore.h"

namespace messenger_app::face {

// The linking ceremony: the new device's side, what it keeps from a good reply, the donor's
// reply and why a reply was refused.
using messaging::migration_account_kind;
using pairing::AcceptedEnrollment;
using pairing::LinkNew;
using pairing::old_respond;
using pairing::PairingRefusal;
// The account's backup key record and the refusals of its encoding.
using pairing::AccountBackupKeyRefusal;
using pairing::encode_account_backup_key;
// A refusal of the ceremony or of the backup key in the words the page shows.
using pairing::display;

// The label of this device's own entry when the caller gives none, and the refusal of everything
// a device the account dropped no longer does. The core's texts are checked equal to these.
inline constexpr std::string_view kOwnDeviceLabel = "Это устройство";
inline constexpr std::string_view kDeviceUnlinkedText =
    "это устройство отвязано от аккаунта: другое устройство аккаунта убрало его из списка "
    "устройств, синхронизация с ним остановлена";

// This device's key in the account's list.
using DevicePublicKey = std::array<uint8_t, 32>;

// The account's signed device list as the page shows it: each device's key, platform, label and
// when it was added (Unix seconds), and the list's version, one up with every edit.
struct DeviceEntry {
  base::Bytes device_pubkey;
  std::string platform;
  std::string label;
  int64_t added_at = 0;
  bool operator==(const DeviceEntry&) const = default;
};
struct DeviceList {
  uint64_t version = 0;
  std::vector<DeviceEntry> devices;
  bool operator==(const DeviceList&) const = default;
};

// What the donor shows the new device: the words both compare, and the answer to hand over.
struct PairingAnswer {
  std::string sas;
  std::string reply;
};

class Devices {
 public:
  virtual ~Devices() = default;

  // The mailboxes every device of the account derives from its blinding key (made and stored
  // when the profile has none): the account's own and the one where contact requests arrive.
  // Store, or Refused in the core's words.
  virtual base::Result<std::string, Error> account_mailbox(Profile& profile) = 0;
  virtual base::Result<std::string, Error> account_request_mailbox(Profile& profile) = 0;

  // This installation: its multi-device id (made once) and its device key (Store).
  virtual std::string device_id(Profile& profile) = 0;
  virtual base::Result<DevicePublicKey, Error> device_pubkey(Profile& profile) = 0;

  // The account's list as this device keeps it; whether the account dropped this device; the
  // list with this device's own entry added or refreshed (`label`, or kOwnDeviceLabel), signed
  // and stored (Unlinked on a device the account dropped); and the list without the device
  // `device_pubkey`, signed and stored. Refused in the core's words: the store's, or why the
  // list refused the edit.
  virtual base::Result<DeviceList, Error> local_device_list(Profile& profile) = 0;
  virtual bool device_unlinked(Profile& profile) = 0;
  virtual base::Result<DeviceList, Error> ensure_self_device(Profile& profile,
                                                             std::string_view label) = 0;
  virtual base::Result<DeviceList, Error> remove_linked_device(Profile& profile,
                                                               base::ByteView device_pubkey) = 0;
  // The mark that the list's publication is due at the worker's next sync (Store), and its
  // value.
  virtual base::Result<void, Error> mark_device_list_due(Profile& profile) = 0;
  virtual std::optional<uint64_t> device_list_due(Profile& profile) = 0;

  // The donor's side of linking: the enrollment bundle of its profile (none when a part is
  // missing or unreadable), and its answer to a new device's pairing `code`: the bundle sealed
  // for the new device, with the account's backup key and a certificate in the linked device's
  // scope when this device has its own identity. NoEnrollmentBundle when the bundle cannot be
  // exported, BadPairingCode when the code is no usable offer.
  virtual std::optional<base::SecretBytes> export_enrollment_bundle(Profile& profile) = 0;
  virtual base::Result<PairingAnswer, Error> answer_pairing(Profile& profile,
                                                            std::string_view code) = 0;

  // The new device's side: the seedless profile made from an accepted bundle, opened, with the
  // new device's identity (`device_blob`, when the ceremony made one) as its "primary" account,
  // so that the certificate names the account the profile publishes; nothing is left behind
  // when it fails. Then the backup key the donor wrapped, kept in the new profile.
  virtual base::Result<OpenedProfile, std::string> create_linked_profile(
      vaultflow::keystore::Keystore& keystore, const std::filesystem::path& profile_dir,
      vaultflow::Password password, ProfileNetwork network, base::ByteView bundle,
      const vaultflow::DescriptorInputs& inputs,
      const std::optional<base::SecretBytes>& device_blob) = 0;
  // What the new device keeps in that profile of the donor's accepted answer: the certificate in
  // the linked device's scope and the new device's identity (each when the ceremony gave one).
  // A write that fails leaves the link made without that record.
  virtual void keep_enrollment(Profile& profile, const AcceptedEnrollment& enrollment,
                               const std::optional<base::SecretBytes>& device_blob) = 0;
  virtual base::Result<void, AccountBackupKeyRefusal> store_account_backup_key(
      Profile& profile, const base::Secret<32>& key, std::optional<uint32_t> epoch) = 0;
  // The bare key of older builds moved into its record: true when moved, false when there was
  // nothing to move.
  virtual base::Result<bool, AccountBackupKeyRefusal> lift_legacy_account_backup_key(
      Profile& profile) = 0;

  // The account's own devices, posted to the profile's running worker through `target`: the
  // publication of this device's prekeys and the account's signed device list, this device's
  // registration for the mirror sync, and one mirror sync of chats with the account's other
  // devices. A worker that has gone drops them.
  virtual void publish_device_list(Worker& worker, const RelayTarget& target) = 0;
  virtual void md_register(Worker& worker, const RelayTarget& target) = 0;
  virtual void md_sync(Worker& worker, const RelayTarget& target) = 0;
};

}  // namespace messenger_app::face
