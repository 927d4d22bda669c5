// Devices: the operations of devices and linking (the account's devices, their signed list, this
// installation's keys and mailboxes, linking a new device and the account's backup key) that the
// desktop asks of the core, on the open profile's store, and the device jobs posted to its
// running worker. Implemented by the core's own session
// (core_session.h) and by the test fake (testing/fake_session.h). Called on the thread of the
// desktop's command, under the lock that guards the borrowed database handle.
//
// The records the family hands out come with it, and the new device's side of a link
// (DeviceLink), which runs on the caller's thread and touches no store.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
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

namespace messenger_app::face {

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

// The account's backup key the donor wrapped for one link, at its epoch.
struct LinkBackupKey {
  uint32_t epoch = 0;
  base::Secret<32> key;
};

// What the new device keeps of a donor's answer it accepted until it makes its profile: the
// account's material, the kind of account it is ("open", "private" ...), the donor's certificate
// for this device (its JSON text; none in an older donor's plain answer) and the backup key
// (none when the donor has none).
struct LinkEnrollment {
  base::SecretBytes bundle;
  std::string account_kind;
  std::optional<std::string> certificate;
  std::optional<LinkBackupKey> backup;
};

struct AcceptedLink {
  std::string sas;  // the code both users compare
  LinkEnrollment enrollment;
};

// The new device's side of one link: a fresh pairing key and device identity, its offer to the
// donor, and the donor's answer opened. Its secrets are wiped when it goes; a refused answer
// leaves it usable for the next one. Made by Devices::start_link; one owner at a time.
class DeviceLink {
 public:
  virtual ~DeviceLink() = default;
  // The pairing key's 64 hexadecimal digits, ".", this device's Ed25519 key in base64.
  virtual const std::string& offer() const = 0;
  // BadPairingAnswer, with the refusal's words as the detail, for an answer that does not read,
  // belongs to another link or holds what this device may not take.
  virtual base::Result<AcceptedLink, Error> accept_answer(std::string_view answer) const = 0;
  // This device's identity, which the linked profile takes as its account.
  virtual base::SecretBytes device_blob() const = 0;
};

// A job of the account's own devices (Devices::queue_job): the publication of this device's
// prekeys and the account's device list, this device's registration for the mirror sync, and one
// mirror sync of chats.
enum class DeviceJob : uint8_t { PublishList, Register, Sync };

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

  // The donor's side of linking: its answer to a new device's pairing `code`, the profile's
  // enrollment bundle sealed for the new device, with the account's backup key and a
  // certificate in the linked device's scope when this device has its own identity.
  // NoEnrollmentBundle when the bundle cannot be exported, BadPairingCode when the code is no
  // usable offer.
  virtual base::Result<PairingAnswer, Error> answer_pairing(Profile& profile,
                                                            std::string_view code) = 0;

  // The new device's side: a fresh link; then the seedless profile made from the enrollment
  // it accepted, opened, with the identity of `link` (when given) as its "primary" account, so
  // that the certificate names the account the profile publishes, the certificate and that
  // identity kept and the backup key the donor wrapped stored; its sessions are marked stale, as
  // after any restore. BackupKeyRefused (in the core's words) for a backup key no record can
  // hold, and Refused with the creation's words, both leaving nothing behind; a record that
  // cannot be written afterwards leaves the profile made without it.
  virtual std::unique_ptr<DeviceLink> start_link() = 0;
  virtual base::Result<OpenedProfile, Error> create_linked_profile(
      Keystore& keystore, const std::filesystem::path& profile_dir, Password password,
      ProfileNetwork network, const LinkEnrollment& enrollment, const DeviceLink* link,
      const DescriptorInputs& inputs) = 0;
  // The bare key of older builds moved into its record: true when moved, false when there was
  // nothing to move; Store or Refused in the core's words.
  virtual base::Result<bool, Error> lift_legacy_account_backup_key(Profile& profile) = 0;

  // The account's own devices, posted to the profile's running worker through `target`: the
  // publication of this device's prekeys and the account's signed device list, this device's
  // registration for the mirror sync, and one mirror sync of chats with the account's other
  // devices. A worker that has gone drops them.
  virtual void publish_device_list(Worker& worker, const RelayTarget& target) = 0;
  virtual void md_register(Worker& worker, const RelayTarget& target) = 0;
  virtual void md_sync(Worker& worker, const RelayTarget& target) = 0;
  // One of those jobs in one call, from the own mailbox through the relay a publish of it takes
  // (Texts::publish_mailbox), refused as that route is (NoRelay; Refused with the rotation's
  // words); while the network set-up names a registry, through the plain route instead of
  // NoRelay: a computer just linked knows no relay, but its worker fetches that registry's relay
  // list before it takes any job, so its device list goes out at the link, not at a sync.
  virtual base::Result<void, Error> queue_job(Profile& profile, Worker& worker,
                                              const std::optional<OnionProxy>& onion_proxy,
                                              DeviceJob job) = 0;
};

}  // namespace messenger_app::face
