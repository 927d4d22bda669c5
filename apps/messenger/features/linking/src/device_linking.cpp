/*
 * Runs both ends of a device-linking exchange: a new device makes an offer, a donor answers with a
 * sealed bundle, and the new device opens that answer. Both ends reach the same shared secret from
 * the two pairing keys, seal or open the payload under it, and compute a short code from it and
 * the public keys. The donor tries a certified answer first and falls back to a plain one. The new
 * device reads both forms and refuses a root seed in either. Inside the certified form the backup
 * key has a second seal of its own, which is opened after the certificate is accepted.
 */
#include "messenger_app/linking/device_linking.h"

#include <string>

#include "base/canonical.h"
#include "base/utf8.h"
#include "core_crypto/kdf.h"
#include "messenger_app/linking/migration_bundle.h"

namespace messenger_app::pairing {

namespace dp = core_crypto::device_pairing;
using messenger_crypto::DeviceCertificate;
using messenger_crypto::DeviceIdentity;

namespace {

// Shared by the failures of accept_response up to and including the opening of the seal, so the
// caller does not learn which step refused the reply.
constexpr PairingRefusal kBadReply{.kind = PairingRefusal::Kind::BadReply};

// Opened or decrypted bytes, held as a secret from here on.
base::SecretBytes held(base::Bytes&& bytes) {
  base::SecretBytes out(bytes);
  // Wiping has to follow the construction of `out`; done earlier, it would destroy the plaintext
  // before it was taken over.
  base::wipe(bytes.data(), bytes.size());
  return out;
}

// The one-ceremony key: only the holder of the new device's pairing key in this ceremony can
// derive it, so a wrap cannot be replayed into another ceremony.
core_crypto::kdf::DerivedKey backup_wrap_key(const SharedSecret& shared, KeyView new_public) {
  // Shared secret first, public key second. Both ends must keep this order, or they derive
  // different keys and the wrap does not open.
  base::Secret<2 * dp::kKeySize> input;
  std::copy(shared.view().begin(), shared.view().end(), input.data());
  std::copy(new_public.begin(), new_public.end(), input.data() + dp::kKeySize);
  return core_crypto::kdf::derive_key_custom_info(input.view(), std::nullopt,
                                                  base::as_bytes(kBackupWrapInfo));
}

// A fresh donor key agreed with the offer's pairing part, and the code both sides show.
struct DonorSide {
  PairingKey key;
  SharedSecret shared;
  std::string sas;
};

// Each call makes a new donor key, so two answers to one offer differ in secret and code. None
// means the pairing part gave no shared secret or no code.
std::optional<DonorSide> agree(std::string_view pairing_part) {
  PairingKey key = PairingKey::generate();
  auto shared = key.shared_secret(pairing_part);
  if (!shared) return std::nullopt;
  // The donor puts its own key first here, while accept_response puts the new device's key first.
  // The codes still match because the derivation sorts the two keys.
  auto sas = dp::sas_from_hex(key.public_bytes(), pairing_part, shared->view());
  if (!sas) return std::nullopt;
  return DonorSide{std::move(key), std::move(*shared), std::move(*sas)};
}

DonorReply reply_for(const DonorSide& side, base::ByteView payload) {
  base::Bytes sealed = dp::seal(side.shared.view(), payload);
  // Reply text is the donor's public key in hex, a colon, then the sealed payload in hex.
  // accept_response splits it at the first colon.
  return DonorReply{side.sas, side.key.public_hex() + ":" + dp::to_hex(sealed)};
}

// Seed length of a bundle that carries the root seed; none for any other bytes.
std::optional<size_t> carried_seed(base::ByteView bundle) {
  auto read = messaging::read_migration_bundle(bundle);
  if (!read || read->seed.empty()) return std::nullopt;
  return read->seed.size();
}

}  // namespace

// `length`, `epoch` and `inner` are printed just for the kinds that fill them; a refusal built
// with the wrong fields would show misleading numbers.
std::string display(const PairingRefusal& refusal) {
  using Kind = PairingRefusal::Kind;
  switch (refusal.kind) {
    case Kind::BackupKeyNotWrapped:
      return "ключ резервной копии приехал не обёрнутым (" + std::to_string(refusal.length) +
             " Б вместо " + std::to_string(kWrappedBackupKeySize) + ") — связывание отклонено";
    case Kind::WrapOfAnotherCeremony:
      return "обёртка ключа резервной копии не от этой церемонии связывания";
    case Kind::WrapHoldsNoKey:
      return "обёртка ключа резервной копии открылась, но содержит не ключ (" +
             std::to_string(refusal.length) + " Б)";
    case Kind::EpochAboveRatified:
      return "эпоха ключа резервной копии " + std::to_string(refusal.epoch) +
             " выше ратифицированной " + std::to_string(kHighestWrapEpoch);
    case Kind::EpochMismatch:
      return "эпоха снаружи обёртки (" + std::to_string(refusal.epoch) +
             ") не совпала с запечатанной (" + std::to_string(refusal.inner) + ")";
    case Kind::RootSeedInBundle:
      return "в данных связывания приехал корневой сид (" + std::to_string(refusal.length) +
             " Б) — дорога «связать устройство» его не переносит";
    case Kind::CertificateForAnotherDevice:
      return "сертификат устройства выдан не на ключ этого устройства";
    case Kind::BadReply:
      return "некорректный ответ или SAS не совпал";
  }
  // Reached only by a value outside the cases above, so that every path returns a string.
  return "некорректный ответ или SAS не совпал";
}

WrappedBackupKey wrap_backup_key(const SharedSecret& shared, KeyView new_pairing_public,
                                 const BackupKey& key, uint32_t epoch) {
  // Plaintext is the epoch in four big-endian bytes and then the 32-byte key, 36 in all. A 24-byte
  // nonce and a 16-byte tag bring the sealed form to 76.
  base::Secret<kWrappedPlaintextSize> plaintext;
  base::store_be32(plaintext.data(), epoch);
  std::copy(key.view().begin(), key.view().end(), plaintext.data() + 4);
  auto wrap_key = backup_wrap_key(shared, new_pairing_public);
  // The epoch also travels outside the seal, which lets the receiver refuse an unknown one before
  // it opens anything.
  return WrappedBackupKey{epoch, dp::seal(wrap_key.view(), plaintext.view())};
}

base::Result<BackupKey, PairingRefusal> unwrap_backup_key(const SharedSecret& shared,
                                                          KeyView own_pairing_public,
                                                          const WrappedBackupKey& wrapped) {
  using Kind = PairingRefusal::Kind;
  // Tested before the length, so a wrap of a later epoch is reported by its epoch even if its size
  // differs too: epoch 3 with 75 bytes gives EpochAboveRatified.
  if (wrapped.epoch > kHighestWrapEpoch)
    return base::fail(PairingRefusal{.kind = Kind::EpochAboveRatified, .epoch = wrapped.epoch});
  if (wrapped.sealed.size() != kWrappedBackupKeySize) {
    return base::fail(PairingRefusal{.kind = Kind::BackupKeyNotWrapped,
                                     .length = static_cast<uint32_t>(wrapped.sealed.size())});
  }
  auto wrap_key = backup_wrap_key(shared, own_pairing_public);
  auto opened = dp::open(wrap_key.view(), wrapped.sealed);
  // The wrap key depends on this device's pairing key, so a wrap made for another new device fails
  // to open here even under the same shared secret.
  if (!opened) return base::fail(PairingRefusal{.kind = Kind::WrapOfAnotherCeremony});
  base::SecretBytes plaintext = held(std::move(*opened));
  // Both reads below need the full plaintext: load_be32 takes bytes 0 to 3 and the key is what
  // follows.
  if (plaintext.size() != kWrappedPlaintextSize) {
    return base::fail(PairingRefusal{.kind = Kind::WrapHoldsNoKey,
                                     .length = static_cast<uint32_t>(plaintext.size())});
  }
  uint32_t inner = base::load_be32(plaintext.data());
  // The wrap's seal does not cover the outer epoch, so it counts only if it equals the sealed one.
  // Outer 2 over sealed 1 is refused with epoch 2 and inner 1.
  if (inner != wrapped.epoch) {
    return base::fail(
        PairingRefusal{.kind = Kind::EpochMismatch, .epoch = wrapped.epoch, .inner = inner});
  }
  return BackupKey::from(plaintext.view().subspan(4));
}

// The offer is built from the members, not from the parameters, which have been moved from by
// then. `pairing_` and `device_` must therefore stay declared before `offer_` in the class.
LinkNew::LinkNew(PairingKey pairing, DeviceIdentity device)
    : pairing_(std::move(pairing)),
      device_(std::move(device)),
      offer_(pairing_.public_hex() + "." + device_.public_key().ed25519_b64) {}

LinkNew LinkNew::start() { return start_with(PairingKey::generate()); }

// The device identity is new on every call, so a fixed pairing key fixes the part of the offer
// before the dot and nothing after it.
LinkNew LinkNew::start_with(PairingKey pairing) {
  return LinkNew(std::move(pairing), DeviceIdentity::create());
}

bool LinkNew::accepts_certificate(const DeviceCertificate& cert) const {
  // A certificate must name this device's own key. Its signature is then checked with the issuer
  // key it carries, so the result covers the fields and the signature, not who the issuer is.
  if (cert.device_ed25519_b64 != device_.public_key().ed25519_b64) return false;
  return cert.verify(cert.issuer_ed25519_b64).has_value();
}

// Changes nothing in the ceremony, so after a refusal the right reply can still be accepted.
base::Result<AcceptedReply, PairingRefusal> LinkNew::accept_response(std::string_view reply) const {
  std::string_view text = base::trim(reply);
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return base::fail(kBadReply);
  std::string_view donor_part = text.substr(0, colon);
  auto shared = pairing_.shared_secret(donor_part);
  if (!shared) return base::fail(kBadReply);
  auto sas = dp::sas_from_hex(pairing_.public_bytes(), donor_part, shared->view());
  auto sealed = dp::from_hex(text.substr(colon + 1));
  if (!sas || !sealed) return base::fail(kBadReply);
  auto opened = dp::open(shared->view(), *sealed);
  if (!opened) return base::fail(kBadReply);
  base::SecretBytes payload = held(std::move(*opened));
  AcceptedEnrollment enrollment = TRY(accept_payload(*shared, payload.view()));
  // The code is handed back, not compared here; comparing it with the donor's is left to the
  // caller.
  return AcceptedReply{std::move(*sas), std::move(enrollment)};
}

base::Result<AcceptedEnrollment, PairingRefusal> LinkNew::accept_payload(
    const SharedSecret& shared, base::ByteView opened) const {
  using Kind = PairingRefusal::Kind;
  auto payload = wire_json::from_json<EnrollmentPayload>(opened);
  AcceptedEnrollment accepted;
  // Bytes that do not parse as a certified payload are taken whole as the bundle, which is the
  // form old_respond sends.
  accepted.bundle = payload ? std::move(payload->bundle) : base::SecretBytes(opened);
  // Neither form may bring the root seed: a linked device is never its holder.
  if (auto seed = carried_seed(accepted.bundle.view())) {
    return base::fail(
        PairingRefusal{.kind = Kind::RootSeedInBundle, .length = static_cast<uint32_t>(*seed)});
  }
  // A plain bundle ends here without certificate or backup key. The seed check has to stay above
  // this return to cover it.
  if (!payload) return accepted;

  if (!accepts_certificate(payload->cert))
    return base::fail(PairingRefusal{.kind = Kind::CertificateForAnotherDevice});
  if (payload->backup) {
    // The donor wrapped for the public key in the offer, so the same key is used here. A refused
    // backup key refuses the whole enrollment.
    BackupKey key = TRY(unwrap_backup_key(shared, pairing_.public_bytes(), *payload->backup));
    accepted.backup = ReceivedBackupKey{payload->backup->epoch, std::move(key)};
  }
  accepted.certificate = std::move(payload->cert);
  return accepted;
}

std::optional<DonorReply> old_respond(base::ByteView bundle, std::string_view offer) {
  std::string_view text = base::trim(offer);
  // Without a dot, find gives npos and substr keeps the whole text, so an offer that is just a
  // pairing key is answered too.
  auto side = agree(text.substr(0, text.find('.')));
  if (!side) return std::nullopt;
  return reply_for(*side, bundle);
}

std::optional<DonorReply> old_respond_certified(const DeviceIdentity& donor, base::ByteView bundle,
                                                const std::optional<BackupKey>& backup_key,
                                                std::string_view offer, uint8_t scope,
                                                uint64_t issued_at_ms) {
  std::string_view text = base::trim(offer);
  size_t dot = text.find('.');
  // No dot means no device key to certify; donor_respond then turns to the plain form.
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view pairing_part = text.substr(0, dot);
  auto side = agree(pairing_part);
  if (!side) return std::nullopt;
  auto new_public = dp::unhex32(pairing_part);
  if (!new_public) return std::nullopt;

  EnrollmentPayload payload;
  payload.bundle = base::SecretBytes(bundle);
  payload.cert =
      DeviceCertificate::issue(donor, std::string(text.substr(dot + 1)), scope, issued_at_ms);
  if (backup_key) {
    payload.backup = wrap_backup_key(side->shared, *new_public, *backup_key, kLinkedBackupEpoch);
  }
  std::string json = wire_json::to_json(payload);
  DonorReply reply = reply_for(*side, base::as_bytes(json));
  // The JSON holds the bundle in the clear and is viewed, not owned, by the call above, so it is
  // wiped after sealing and not before.
  base::wipe(json.data(), json.size());
  return reply;
}

std::optional<DonorReply> donor_respond(const DeviceIdentity* donor, base::ByteView bundle,
                                        const std::optional<BackupKey>& backup_key,
                                        std::string_view offer, uint8_t scope,
                                        uint64_t issued_at_ms) {
  // A null donor goes straight to the plain answer. The fallback starts again with a new donor key
  // and carries neither certificate nor backup key.
  if (donor) {
    auto certified = old_respond_certified(*donor, bundle, backup_key, offer, scope, issued_at_ms);
    if (certified) return certified;
  }
  return old_respond(bundle, offer);
}

}  // namespace messenger_app::pairing
