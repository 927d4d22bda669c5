// The on-chain registration records of an identity layer: the TREG record (open, private,
// tombstone in its short and signed long form) with its OP_RETURN and shielded-memo carriers,
// the open layer's signed bundle and the private layer's signed request card that a record
// commits to, and the authorisation that retires a commitment. Pure functions; plain values; any
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "base/bytes.h"
#include "core_crypto/signatures.h"
#include "json/codec.h"

namespace messenger_registration::record {

using Hash32 = std::array<uint8_t, 32>;

inline constexpr std::string_view kRecordMagic = "TREG";
inline constexpr size_t kMemoSize = 512;

// The decoded TREG record.
struct OnchainRecord {
  struct Open {
    Hash32 commitment{};
    Hash32 bundle_hash{};
    bool operator==(const Open&) const = default;
  };
  struct Private {
    Hash32 commitment{};
    std::optional<Hash32> card_hash;
    bool operator==(const Private&) const = default;
  };
  struct Tombstone {
    Hash32 target{};  // the commitment retired
    bool operator==(const Tombstone&) const = default;
  };
  struct SignedTombstone {
    Hash32 target{};
    std::array<uint8_t, 32> identity_pubkey{};
    std::array<uint8_t, 64> sig{};  // the TombstoneAuth signature
    bool operator==(const SignedTombstone&) const = default;
  };
  std::variant<Open, Private, Tombstone, SignedTombstone> value;

  // "TREG", the kind (1 open, 2 private, 3 tombstone), 00 01, the fields: 71, 40 or 72, 39 or
  // 135 bytes.
  base::Bytes encode() const;
  // Nothing on any deviation from those layouts, a trailing byte included.
  static std::optional<OnchainRecord> decode(base::ByteView bytes);

  bool operator==(const OnchainRecord&) const = default;
};

// The encoded record at the start of 512 zero bytes.
std::array<uint8_t, kMemoSize> memo_encode(const OnchainRecord& record);
// The record at the start of a memo, by the length its kind implies; a tombstone reads in its
// short form only. The padding is not looked at.
std::optional<OnchainRecord> decode_from_memo(std::span<const uint8_t, kMemoSize> memo);

// OP_RETURN and one push of `data` (a direct push up to 75 bytes, else OP_PUSHDATA1); data is
// at most 255 bytes.
base::Bytes op_return_script(base::ByteView data);
// The record pushed by an OP_RETURN script (direct push or OP_PUSHDATA1); bytes after the push
// are ignored.
std::optional<OnchainRecord> decode_from_script(base::ByteView script);

// The open layer's published document; the record commits to it by its bundle hash.
struct OpenBundle {
  static constexpr std::string_view kJsonName = "OpenBundle";
  uint16_t version = 0;
  uint8_t layer_id = 0;
  base::Bytes identity_pubkey;
  base::Bytes salt;
  base::Bytes prekey_bundle;     // opaque here
  base::Bytes relay_descriptor;  // opaque here
  std::optional<base::Bytes> wallet_binding;
  base::Bytes identity_sig;

  // version, layer_id, then the byte fields behind u32 lengths; wallet_binding only when
  // present (so an empty and an absent binding sign differently).
  base::Bytes canonical_bytes() const;
  // Replaces identity_sig with `identity`'s signature of the canonical bytes.
  void sign(const core_crypto::signatures::KeyPair& identity);
  // BLAKE3 of the compact JSON, signature included.
  Hash32 bundle_hash() const;
  // True for an Open record whose commitment and bundle hash are this bundle's, with a valid
  // 32-byte key and a 64-byte signature that verifies.
  bool verify_and_bind(const OnchainRecord& record) const;

  template <class V>
  void fields(V& v) {
    v("version", version);
    v("layer_id", layer_id);
    v("identity_pubkey", identity_pubkey);
    v("salt", salt);
    v("prekey_bundle", prekey_bundle);
    v("relay_descriptor", relay_descriptor);
    v("wallet_binding", wallet_binding, wire_json::omit_when_absent);
    v("identity_sig", identity_sig);
  }
  bool operator==(const OpenBundle&) const = default;
};

// The private layer's card; the record commits to it by its card hash.
struct RequestCard {
  static constexpr std::string_view kJsonName = "RequestCard";
  uint16_t version = 0;
  uint8_t layer_id = 0;
  base::Bytes identity_pubkey;
  base::Bytes salt;
  base::Bytes request_mailbox;  // opaque here
  base::Bytes request_prekey;   // opaque here
  base::Bytes identity_sig;

  base::Bytes canonical_bytes() const;
  void sign(const core_crypto::signatures::KeyPair& identity);
  Hash32 card_hash() const;
  // As OpenBundle's, against a Private record that carries a card hash.
  bool verify_and_bind(const OnchainRecord& record) const;

  template <class V>
  void fields(V& v) {
    v("version", version);
    v("layer_id", layer_id);
    v("identity_pubkey", identity_pubkey);
    v("salt", salt);
    v("request_mailbox", request_mailbox);
    v("request_prekey", request_prekey);
    v("identity_sig", identity_sig);
  }
  bool operator==(const RequestCard&) const = default;
};

// The identity key's authorisation to retire a commitment.
struct TombstoneAuth {
  base::Bytes identity_pubkey;
  base::Bytes sig;
  Hash32 target{};
  uint16_t version = 0;

  // version, target (no length), identity_pubkey behind its length.
  base::Bytes canonical_bytes() const;
  void sign(const core_crypto::signatures::KeyPair& identity);
  bool verify() const;
  bool operator==(const TombstoneAuth&) const = default;
};

// True when `auth` verifies and names exactly this key and target.
bool tombstone_authorizes_deactivation(const TombstoneAuth& auth, base::ByteView identity_pubkey,
                                       const Hash32& target);

// The OP_RETURN script of the signed tombstone by which `old_identity` retires `target`.
base::Bytes signed_tombstone_script(const core_crypto::signatures::KeyPair& old_identity,
                                    const Hash32& target);

}  // namespace messenger_registration::record
