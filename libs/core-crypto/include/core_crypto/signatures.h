// Domain-separated Ed25519 signatures: every signature covers label | version | purpose |
// message. Key pairs wipe their seed when dropped; all operations are stateless and any-thread.
//
// Verification is the plain RFC 8032 check (S < L, cofactorless equation, canonical point
// encodings) and deliberately accepts small-order public keys and R values, so signatures that
// any RFC 8032 verifier accepts are accepted here too.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"

namespace core_crypto::signatures {

inline constexpr size_t kPublicKeySize = 32;
inline constexpr size_t kSecretKeySize = 32;
inline constexpr size_t kSignatureSize = 64;

// The version byte of every signature in the system.
inline constexpr uint8_t kVersion = 0x01;

inline constexpr std::string_view kRegistrationLabel = "tavrin-msg:v1:registration";
inline constexpr std::string_view kChannelLabel = "tavrin-channel:v1";
inline constexpr std::string_view kRelayListLabel = "tavrin-msg:v1:relay-list";
inline constexpr std::string_view kRelayEpochDelegationLabel =
    "tavrin-msg:v1:relay-epoch-delegation";
inline constexpr std::string_view kRelayDescriptorLabel = "tavrin-msg:v1:relay-descriptor";
inline constexpr std::string_view kChainCheckpointLabel = "tavrin-msg:v1:chain-checkpoint";
inline constexpr std::string_view kRelayReplicateLabel = "tavrin-msg:v1:relay-replicate";
inline constexpr std::string_view kRosterSnapshotLabel = "tavrin-relay:v1:roster-snapshot";
inline constexpr std::string_view kDescriptorLookupLabel = "tavrin/registry/descriptor-lookup/v1";
inline constexpr std::string_view kStorageReceiptLabel = "tavrin-relay:v1:storage-receipt";
inline constexpr std::string_view kBlobReceiptLabel = "tavrin-relay:v1:blob-receipt";

// A purpose byte is unique only together with its label, so the two travel as one constant.
struct SignaturePurpose {
  std::string_view label;
  uint8_t purpose;
};

inline constexpr SignaturePurpose kOpenRegistration{kRegistrationLabel, 10};
inline constexpr SignaturePurpose kTombstoneAuthorisation{kRegistrationLabel, 11};
inline constexpr SignaturePurpose kTokenIssueStatement{kRegistrationLabel, 12};
inline constexpr SignaturePurpose kAccountDeviceList{kRegistrationLabel, 13};
inline constexpr SignaturePurpose kRequestCard{kRegistrationLabel, 14};
inline constexpr SignaturePurpose kGroupRelayDescriptor{kRegistrationLabel, 15};
inline constexpr SignaturePurpose kGroupSlotEnvelopeV2{kRegistrationLabel, 30};
inline constexpr SignaturePurpose kChannelPost{kChannelLabel, 1};
inline constexpr SignaturePurpose kRelayListV1{kRelayListLabel, 22};
inline constexpr SignaturePurpose kRelayListV2{kRelayListLabel, 29};
inline constexpr SignaturePurpose kRelayEpochDelegation{kRelayEpochDelegationLabel, 24};
inline constexpr SignaturePurpose kRelayDescriptor{kRelayDescriptorLabel, 30};
inline constexpr SignaturePurpose kChainCheckpoint{kChainCheckpointLabel, 20};
inline constexpr SignaturePurpose kRelayReplicateRequest{kRelayReplicateLabel, 26};
inline constexpr SignaturePurpose kRosterSnapshot{kRosterSnapshotLabel, 31};
inline constexpr SignaturePurpose kDescriptorLookupRequest{kDescriptorLookupLabel, 1};
inline constexpr SignaturePurpose kStorageReceipt{kStorageReceiptLabel, 30};
inline constexpr SignaturePurpose kBlobReceipt{kBlobReceiptLabel, 32};

enum class SignatureError : uint8_t {
  InvalidPublicKey,  // the 32 bytes are not a valid compressed point
  InvalidSignature,  // verification failed
};

// The debugging name; this kind has no user-facing text (callers map it to their own).
std::string_view display(SignatureError error);

// 64 bytes, R | S as in RFC 8032; not checked until verification.
class Signature {
 public:
  static Signature from_bytes(std::span<const uint8_t, kSignatureSize> bytes);
  const std::array<uint8_t, kSignatureSize>& to_bytes() const { return bytes_; }
  bool operator==(const Signature&) const = default;

 private:
  std::array<uint8_t, kSignatureSize> bytes_{};
};

class PublicKey {
 public:
  // InvalidPublicKey unless the bytes are a canonical encoding of a curve point.
  static base::Result<PublicKey, SignatureError> from_bytes(
      std::span<const uint8_t, kPublicKeySize> bytes);

  base::Result<void, SignatureError> verify(base::ByteView domain, uint8_t version, uint8_t purpose,
                                            base::ByteView message,
                                            const Signature& signature) const;

  // The strict check of a plain message without the domain framing, for formats made by
  // other tools: beyond the RFC 8032 check it refuses a small-order key or R and S >= L.
  base::Result<void, SignatureError> verify_strict(base::ByteView message,
                                                   const Signature& signature) const;

  const std::array<uint8_t, kPublicKeySize>& to_bytes() const { return bytes_; }
  bool operator==(const PublicKey&) const = default;

 private:
  friend class KeyPair;
  explicit PublicKey(const std::array<uint8_t, kPublicKeySize>& bytes) : bytes_(bytes) {}
  std::array<uint8_t, kPublicKeySize> bytes_;
};

class KeyPair;
namespace detail {
Signature sign_raw(const KeyPair& key_pair, base::ByteView message);
}

class KeyPair {
 public:
  // Any 32 bytes are a valid seed (RFC 8032 key generation).
  static KeyPair from_bytes(std::span<const uint8_t, kSecretKeySize> secret);

  Signature sign(base::ByteView domain, uint8_t version, uint8_t purpose,
                 base::ByteView message) const;

  const std::array<uint8_t, kPublicKeySize>& public_key_bytes() const& { return public_key_; }
  // A temporary pair gives its key by value: a reference kept from it would outlive the pair.
  std::array<uint8_t, kPublicKeySize> public_key_bytes() const&& { return public_key_; }
  PublicKey public_key() const { return PublicKey(public_key_); }
  // Another copy of the same key, without deriving it again.
  KeyPair clone() const { return KeyPair(seed_.clone(), public_key_); }

 private:
  friend Signature detail::sign_raw(const KeyPair&, base::ByteView);
  KeyPair(base::Secret<kSecretKeySize>&& seed, const std::array<uint8_t, kPublicKeySize>& pk)
      : seed_(std::move(seed)), public_key_(pk) {}

  base::Secret<kSecretKeySize> seed_;
  std::array<uint8_t, kPublicKeySize> public_key_;
};

}  // namespace core_crypto::signatures
