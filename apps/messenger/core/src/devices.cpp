// The core's own devices and linking (the account's devices and their list, this
// installation's keys and mailboxes, linking a new device, the account's backup key): each
// operation is the core's function of the same name, its records and refusals made the face's,
// but for the new device's linked profile, which puts this device's own identity in the
// "primary" slot and keeps what the donor's answer carried.
#include <chrono>
#include <cstdio>

#include "json/codec.h"
#include "messenger_app/core/families.h"
#include "messenger_app/core/sends.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/linking/account_backup_key.h"
#include "messenger_app/linking/device_linking.h"
#include "messenger_app/linking/migration_bundle.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/multidevice/account_mailbox.h"
#include "messenger_app/multidevice/device_prekeys.h"
#include "messenger_app/registration/account_devices.h"
#include "messenger_app/registration/device_identity.h"
#include "messenger_app/registration/device_link_state.h"
#include "messenger_app/registration/device_list_due.h"
#include "messenger_app/registration/self_device.h"
#include "messenger_app/vaultflow/backup.h"
#include "messenger_store/device_keys.h"
#include "messenger_store/kv.h"

namespace messenger_app::face {

// The page words the face gives must be the core's own.
static_assert(kOwnDeviceLabel == registration::kOwnDeviceLabel);
static_assert(kDeviceUnlinkedText == registration::kDeviceUnlinkedText);

namespace {

using messenger_crypto::DeviceIdentity;
using messenger_store::EncryptedDb;

constexpr int64_t kOlmSuite = 1;
// What a linked device keeps of the donor's answer beside its primary identity: the certificate
// (JSON).
constexpr std::string_view kEnrollmentCertKey = "enrollment_cert";

// A clock set before 1970 gives a negative count, which as an unsigned number would be a time in
// the far future. So -5 ms becomes 0 and not 18446744073709551611.
uint64_t pairing_now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : uint64_t(ms);
}

// A failed read, a missing row and a blob that cannot be deserialised all come back as nullopt;
// answer_pairing then goes on without an identity.
std::optional<DeviceIdentity> own_device_identity_of(EncryptedDb& db) {
  auto row = messenger_store::get_crypto_identity(db, messaging::kPrimarySlot);
  if (!row || !*row) return std::nullopt;
  auto identity = DeviceIdentity::deserialize((*row)->private_blob.view());
  if (!identity) return std::nullopt;
  return std::move(*identity);
}

// For refusals whose kind says everything; the detail stays empty.
base::Failure<Error> devices_refusal(DevicesError kind) { return base::fail(Error{.kind = kind}); }

// Keeps database failures apart from all other messaging errors, which become Refused.
Error mailbox_refusal(const messaging::MessagingError& error) {
  const bool store = error.kind == messaging::MessagingError::Kind::Store;
  return Error{.kind = store ? DevicesError::Store : DevicesError::Refused,
               .detail = messaging::debug(error)};
}

// The list as the page reads it. The list's own refusals and the store's come as the core's words.
base::Result<DeviceList, Error> face_list(
    base::Result<registration::DeviceList, std::string> done) {
  // The core gives its failure here as plain words, so store failures also arrive as Refused;
  // callers cannot tell them apart by kind.
  if (!done)
    return base::fail(Error{.kind = DevicesError::Refused, .detail = std::move(done).error()});
  DeviceList list{.version = done->version};
  list.devices.reserve(done->devices.size());
  for (auto& entry : done->devices)
    list.devices.push_back({.device_pubkey = std::move(entry.device_pubkey),
                            .platform = std::move(entry.platform),
                            .label = std::move(entry.label),
                            .added_at = entry.added_at});
  return list;
}

// The bundle import, preceded by this device's link identity as the "primary" account, so
// that the certificate names the account the profile publishes and its sessions use.
messaging::ImportStep import_with_device(const std::optional<base::SecretBytes>& device_blob) {
  // Without a device blob there is no identity to put in place, so the plain import is used.
  if (!device_blob) return messaging::import_migration_bundle;
  // The blob is captured by reference, so the optional must outlive the returned step.
  // create_linked_profile keeps it in a local until the profile has been created.
  return [&device_blob](EncryptedDb& db, base::ByteView bundle) -> messaging::Result<void> {
    auto device = DeviceIdentity::deserialize(device_blob->view());
    if (!device) return base::fail(messaging::MessagingError::Kind::Crypto);
    // The identity is written before the bundle is imported. If the blob cannot be read or this
    // write fails, the step returns and the bundle is not imported at all.
    TRY(messenger_store::put_crypto_identity(
        db, messaging::kPrimarySlot, base::to_bytes(wire_json::to_json(device->public_key())),
        device_blob->view(), kOlmSuite));
    return messaging::import_migration_bundle(db, bundle);
  };
}

Error backup_key_refusal(const pairing::AccountBackupKeyRefusal& refusal) {
  const bool store = refusal.kind == pairing::AccountBackupKeyRefusal::Kind::Store;
  return Error{.kind = store ? DevicesError::Store : DevicesError::Refused,
               .detail = pairing::display(refusal)};
}

// What the new device keeps of an accepted answer, as the desktop holds it until the profile is
// made.
LinkEnrollment face_enrollment(pairing::AcceptedEnrollment accepted) {
  // The account kind must be read before the bundle is moved out on the next statement; in the
  // other order it would be read from a moved-from buffer.
  LinkEnrollment enrollment{.account_kind =
                                messaging::migration_account_kind(accepted.bundle.view())};
  enrollment.bundle = std::move(accepted.bundle);
  if (accepted.certificate) enrollment.certificate = wire_json::to_json(*accepted.certificate);
  if (accepted.backup)
    enrollment.backup.emplace(
        LinkBackupKey{.epoch = accepted.backup->epoch, .key = std::move(accepted.backup->key)});
  return enrollment;
}

// One linking attempt on the new device. The offer, the reading of the answer and the device blob
// all come from the same started link, so an answer must go to the object whose offer was shown,
// and that object is needed again when the profile is made.
class CoreDeviceLink final : public DeviceLink {
 public:
  const std::string& offer() const override { return link_.offer(); }
  base::Result<AcceptedLink, Error> accept_answer(std::string_view answer) const override {
    auto accepted = link_.accept_response(answer);
    if (!accepted)
      return base::fail(Error{.kind = DevicesError::BadPairingAnswer,
                              .detail = pairing::display(accepted.error())});
    // Nothing is stored at this point: the enrollment is only handed back, and
    // create_linked_profile writes it later.
    return AcceptedLink{.sas = std::move(accepted->sas),
                        .enrollment = face_enrollment(std::move(accepted->enrollment))};
  }
  base::SecretBytes device_blob() const override { return link_.device_blob(); }

 private:
  pairing::LinkNew link_ = pairing::LinkNew::start();
};

// What a linked profile keeps of its link besides the bundle and the device's identity, which
// import_with_device made its primary one and which is kept there alone: the certificate, and
// the backup key, whose failure is reported and leaves the link made.
void keep_enrollment(EncryptedDb& db, const LinkEnrollment& enrollment) {
  if (enrollment.certificate)
    (void)messenger_store::put_blob(db, kEnrollmentCertKey,
                                    base::as_bytes(*enrollment.certificate));
  if (!enrollment.backup) return;
  // create_linked_profile has already encoded this same key and epoch successfully, so a key of
  // unacceptable form is stopped before a profile exists and does not first show up here.
  auto stored =
      pairing::store_account_backup_key(db, enrollment.backup->key, enrollment.backup->epoch, {});
  if (!stored)
    std::fprintf(stderr, "[pairing] ключ резервной копии не сохранён: %s\n",
                 pairing::display(stored.error()).c_str());
}

// Has no fields, so one instance serves every profile. Calls that read or change the profile
// return their result directly; those given a Worker only post a job to it.
class CoreDevices final : public Devices {
 public:
  base::Result<std::string, Error> account_mailbox(Profile& profile) override {
    return with_face_error(multidevice::account_mailbox(db_of(profile)), mailbox_refusal);
  }
  base::Result<std::string, Error> account_request_mailbox(Profile& profile) override {
    return with_face_error(multidevice::account_request_mailbox(db_of(profile)), mailbox_refusal);
  }

  std::string device_id(Profile& profile) override {
    return multidevice::device_id(db_of(profile));
  }
  base::Result<DevicePublicKey, Error> device_pubkey(Profile& profile) override {
    return with_face_error(
        registration::device_pubkey(db_of(profile)), [](const messenger_store::StoreError& error) {
          return Error{.kind = DevicesError::Store, .detail = messenger_store::debug(error)};
        });
  }

  base::Result<DeviceList, Error> local_device_list(Profile& profile) override {
    return face_list(registration::local_device_list(db_of(profile)));
  }
  bool device_unlinked(Profile& profile) override {
    return registration::device_unlinked(db_of(profile));
  }
  base::Result<DeviceList, Error> ensure_self_device(Profile& profile,
                                                     std::string_view label) override {
    EncryptedDb& db = db_of(profile);
    // A device that was unlinked must not put itself back on the list, so the refusal comes before
    // the core is asked to add it.
    if (registration::device_unlinked(db)) return devices_refusal(DevicesError::Unlinked);
    return face_list(registration::ensure_self_device(db, label));
  }
  base::Result<DeviceList, Error> remove_linked_device(Profile& profile,
                                                       base::ByteView device_pubkey) override {
    return face_list(registration::remove_linked_device(db_of(profile), device_pubkey));
  }
  base::Result<void, Error> mark_device_list_due(Profile& profile) override {
    return with_face_error(registration::mark_device_list_due(db_of(profile)),
                           [](std::string words) {
                             return Error{.kind = DevicesError::Store, .detail = std::move(words)};
                           });
  }
  std::optional<uint64_t> device_list_due(Profile& profile) override {
    return registration::device_list_due(db_of(profile));
  }

  // The donor's side of linking: exports what the new device will receive and seals it into a
  // reply to the code that was entered.
  base::Result<PairingAnswer, Error> answer_pairing(Profile& profile,
                                                    std::string_view code) override {
    auto& db = db_of(profile);
    auto bundle = messaging::export_enrollment_bundle(db);
    // With no bundle to give, the code is not even looked at, and the refusal names the bundle and
    // not the code.
    if (!bundle) return devices_refusal(DevicesError::NoEnrollmentBundle);
    auto identity = own_device_identity_of(db);
    // A missing identity does not end the call here: a null pointer is passed, and donor_respond
    // settles what follows. The pointer refers to the local optional, which lives past the call.
    auto reply = pairing::donor_respond(identity ? &*identity : nullptr, bundle->view(),
                                        messaging::export_backup_key(db), code,
                                        pairing::kLinkedDeviceScope, pairing_now_ms());
    // Whatever makes donor_respond refuse is reported as a bad code, without its own words.
    if (!reply) return devices_refusal(DevicesError::BadPairingCode);
    return PairingAnswer{.sas = std::move(reply->sas), .reply = std::move(reply->reply)};
  }

  std::unique_ptr<DeviceLink> start_link() override { return std::make_unique<CoreDeviceLink>(); }
  // Works in a fixed order: check the backup key, take the device's blob, create the profile with
  // the import, then write what needs the opened database. Failures up to the creation are
  // returned; later ones do not take the profile back.
  base::Result<OpenedProfile, Error> create_linked_profile(
      Keystore& keystore, const std::filesystem::path& profile_dir, Password password,
      ProfileNetwork network, const LinkEnrollment& enrollment, const DeviceLink* link,
      const DescriptorInputs& inputs) override {
    // The key is encoded only to see whether it is acceptable, and the encoding is dropped. Done
    // first, a refusal leaves no profile behind.
    if (enrollment.backup) {
      auto checked =
          pairing::encode_account_backup_key(enrollment.backup->key, enrollment.backup->epoch, {});
      if (!checked)
        return base::fail(Error{.kind = DevicesError::BackupKeyRefused,
                                .detail = pairing::display(checked.error())});
    }
    // Stays empty when no link is given, and import_with_device then returns the plain import.
    std::optional<base::SecretBytes> device_blob;
    if (link) device_blob = link->device_blob();
    VaultKeystore vault(keystore);
    auto created = messaging::create_profile_from_pairing(
        vault, profile_dir, std::move(password), vault_network(network), enrollment.bundle.view(),
        vault_inputs(inputs), import_with_device(device_blob));
    if (!created)
      return base::fail(Error{.kind = DevicesError::Refused, .detail = std::move(created).error()});
    OpenedProfile opened = make_opened(std::move(created).value());
    EncryptedDb& db = db_of(opened.db);
    // The database exists only now. From here on the profile is returned whatever happens to the
    // certificate, the backup key or the marking of sessions.
    keep_enrollment(db, enrollment);
    (void)vaultflow::mark_sessions_stale_after_restore(db);
    return opened;
  }
  base::Result<bool, Error> lift_legacy_account_backup_key(Profile& profile) override {
    return with_face_error(pairing::lift_legacy_account_backup_key(db_of(profile)),
                           backup_key_refusal);
  }

  void publish_device_list(Worker& worker, const RelayTarget& target) override {
    core_worker(worker).publish_device_list(core_target(target));
  }
  void md_register(Worker& worker, const RelayTarget& target) override {
    core_worker(worker).md_register(core_target(target));
  }
  void md_sync(Worker& worker, const RelayTarget& target) override {
    core_worker(worker).md_sync(core_target(target));
  }
  // Passes itself and the program's session to the function below, which picks the relay and the
  // post.
  base::Result<void, Error> queue_job(Profile& profile, Worker& worker,
                                      const std::optional<OnionProxy>& onion_proxy,
                                      DeviceJob job) override {
    return queue_device_job_through(*this, core_session(), profile, worker, onion_proxy, job);
  }
};

}  // namespace

// Finds the relay for this profile's own mailbox, then posts the job through the given Devices. A
// success means that the job was handed to the worker, not that it has been carried out.
base::Result<void, Error> queue_device_job_through(Devices& posts, Session& session,
                                                   Profile& profile, Worker& worker,
                                                   const std::optional<OnionProxy>& onion_proxy,
                                                   DeviceJob job) {
  const RelayTarget network = session.relays().relay_route(profile, onion_proxy);
  auto target =
      own_job_relay(session, profile, network,
                    messenger_store::get_text(db_of(profile), messenger_store::kOwnMailboxKey));
  if (!target) {
    Error refusal = std::move(target).error();
    // own_job_relay fails with the texts' errors, so their NoRelay is cast to the type of the kind
    // field for the comparison. It is translated into the devices' NoRelay; everything else
    // becomes Refused with its words kept.
    if (refusal.kind == decltype(refusal.kind)(TextsError::NoRelay))
      return base::fail(Error{DevicesError::NoRelay, ""});
    return base::fail(Error{DevicesError::Refused, std::move(refusal.detail)});
  }
  // Each job needs its own case: a value matching none would post nothing and still end in
  // success.
  switch (job) {
    case DeviceJob::PublishList:
      posts.publish_device_list(worker, *target);
      break;
    case DeviceJob::Register:
      posts.md_register(worker, *target);
      break;
    case DeviceJob::Sync:
      posts.md_sync(worker, *target);
      break;
  }
  return base::ok();
}

// Created on the first call and shared by all callers until the program ends.
Devices& core_devices() {
  static CoreDevices family;
  return family;
}

}  // namespace messenger_app::face
