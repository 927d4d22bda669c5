// The linking ceremony between a new device and a donor device of the account: the new device's
// offer, the donor's sealed reply with the account material, a certificate for the new device's
// key and the account's backup key wrapped for this one ceremony, and the six-digit code both
// users compare. How the texts travel between the devices is the caller's business. Everything
// runs synchronously on the caller's thread; a LinkNew has one owner at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"
#include "core_crypto/device_pairing.h"
#include "json/codec.h"
#include "messenger_crypto/device_certificate.h"
#include "messenger_crypto/device_identity.h"

namespace messenger_app::pairing {

using core_crypto::device_pairing::KeyView;
using core_crypto::device_pairing::PairingKey;
using core_crypto::device_pairing::SharedSecret;
using BackupKey = base::Secret<32>;

inline constexpr std::string_view kBackupWrapInfo = "tavrin-msg:v1:pairing-backup-key-wrap";
// Nonce, then the epoch (4 bytes) and the key (32 bytes), then the tag.
inline constexpr size_t kWrappedBackupKeySize = 76;
inline constexpr size_t kWrappedPlaintextSize = 36;
// Only this epoch travels through linking; the wrap refuses anything above kHighestWrapEpoch.
inline constexpr uint32_t kLinkedBackupEpoch = 1;
inline constexpr uint32_t kHighestWrapEpoch = 2;
// The scope the donor's command signs into the new device's certificate.
inline constexpr uint8_t kLinkedDeviceScope = 3;

// Why the new device refused a reply; the fields in use depend on the kind.
struct PairingRefusal {
  enum class Kind : uint8_t {
    BackupKeyNotWrapped = 0,    // length: the sealed bytes' length (expected 76)
    WrapOfAnotherCeremony = 1,  // -
    WrapHoldsNoKey = 2,         // length: the opened bytes' length
    EpochAboveRatified = 3,     // epoch
    EpochMismatch = 4,          // epoch: outside, inner: sealed inside
    RootSeedInBundle = 5,       // length: the seed's length
    CertificateForAnotherDevice = 6,
    BadReply = 7,  // unreadable reply, another ceremony's reply, or the code differs
  };
  Kind kind = Kind::BadReply;
  uint32_t length = 0;
  uint32_t epoch = 0;
  uint32_t inner = 0;

  bool operator==(const PairingRefusal&) const = default;
};

// The Russian text shown to the user.
std::string display(const PairingRefusal& refusal);

// The account's backup key sealed for one ceremony; the epoch stands in clear beside it.
struct WrappedBackupKey {
  static constexpr std::string_view kJsonName = "WrappedBackupKey";
  uint32_t epoch = 0;
  base::Bytes sealed;

  template <class V>
  void fields(V& v) {
    v("epoch", epoch);
    v("sealed", sealed);
  }
};

// The certified payload of a reply. A reply whose payload is not this JSON carries the bundle
// bytes alone (an older donor's plain form).
struct EnrollmentPayload {
  static constexpr std::string_view kJsonName = "EnrollmentPayload";
  base::SecretBytes bundle;  // a MigrationBundle's JSON
  messenger_crypto::DeviceCertificate cert;
  std::optional<WrappedBackupKey> backup;  // null when the donor has no backup key

  template <class V>
  void fields(V& v) {
    v("bundle", bundle);
    v("cert", cert);
    v("backup", backup);
  }
};

struct ReceivedBackupKey {
  uint32_t epoch = 0;
  BackupKey key;
};

// What the new device keeps from a good reply.
struct AcceptedEnrollment {
  base::SecretBytes bundle;
  std::optional<messenger_crypto::DeviceCertificate> certificate;  // none for a plain payload
  std::optional<ReceivedBackupKey> backup;
};

struct AcceptedReply {
  std::string sas;
  AcceptedEnrollment enrollment;
};

// The new device's side of one ceremony. Its pairing secret is wiped when it is dropped; a
// refused reply leaves it usable for the next one.
class LinkNew {
 public:
  // A fresh pairing key and a fresh device identity.
  static LinkNew start();
  // The same with a given pairing key (fixed keys make a ceremony reproducible).
  static LinkNew start_with(PairingKey pairing);

  // The pairing public key's 64 hex digits, ".", the device's Ed25519 key in base64.
  const std::string& offer() const { return offer_; }
  const core_crypto::device_pairing::PublicKeyBytes& pairing_public() const {
    return pairing_.public_bytes();
  }
  const messenger_crypto::DeviceIdentity& device() const { return device_; }

  // "donor key hex:sealed hex", trimmed. BadReply for any defect of the texts, a seal that does
  // not open (another ceremony's reply); else the refusals of accept_payload.
  base::Result<AcceptedReply, PairingRefusal> accept_response(std::string_view reply) const;
  // The opened payload under this ceremony's shared secret.
  base::Result<AcceptedEnrollment, PairingRefusal> accept_payload(const SharedSecret& shared,
                                                                  base::ByteView opened) const;
  // The certificate names this device's key and its signature verifies.
  bool accepts_certificate(const messenger_crypto::DeviceCertificate& cert) const;
  // The new device's identity pickle, for the caller to store.
  base::SecretBytes device_blob() const { return device_.serialize(); }

 private:
  LinkNew(PairingKey pairing, messenger_crypto::DeviceIdentity device);

  PairingKey pairing_;
  messenger_crypto::DeviceIdentity device_;
  std::string offer_;
};

// What the donor shows: the code to compare and the reply text to hand over.
struct DonorReply {
  std::string sas;
  std::string reply;
};

// Donor side: none means the offer is not usable (no reason is given). The plain form seals the
// bundle bytes alone; the certified one needs "pairing hex.device key" and seals an
// EnrollmentPayload with a certificate for the device key and the backup key wrapped at epoch
// 1. donor_respond answers certified when it has an identity and can, else plain.
std::optional<DonorReply> old_respond(base::ByteView bundle, std::string_view offer);
std::optional<DonorReply> old_respond_certified(const messenger_crypto::DeviceIdentity& donor,
                                                base::ByteView bundle,
                                                const std::optional<BackupKey>& backup_key,
                                                std::string_view offer, uint8_t scope,
                                                uint64_t issued_at_ms);
std::optional<DonorReply> donor_respond(const messenger_crypto::DeviceIdentity* donor,
                                        base::ByteView bundle,
                                        const std::optional<BackupKey>& backup_key,
                                        std::string_view offer, uint8_t scope,
                                        uint64_t issued_at_ms);

// The key sealed under HKDF(shared secret | new device's pairing public key), epoch inside and
// outside. Refused in this order: an epoch above 2, sealed bytes not 76 long, a seal of another
// ceremony, an opened text not 36 long, inner and outer epochs that differ.
WrappedBackupKey wrap_backup_key(const SharedSecret& shared, KeyView new_pairing_public,
                                 const BackupKey& key, uint32_t epoch);
base::Result<BackupKey, PairingRefusal> unwrap_backup_key(const SharedSecret& shared,
                                                          KeyView own_pairing_public,
                                                          const WrappedBackupKey& wrapped);

}  // namespace messenger_app::pairing
