// A relay's description of itself (identity key, endpoint, region, tier, capabilities, protocol
// versions, storage bound, commitments, weight), signed by the relay together with an
// announcement number, an expiry height and its next TLS key hash, and the checks that match a
// descriptor fetched from anywhere against the anchor hash the relay committed on chain. Pure
// functions; plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "core_crypto/signatures.h"
#include "json/codec.h"
#include "messenger_registration/relays.h"

namespace messenger_registration::descriptor {

using Hash32 = std::array<uint8_t, 32>;

// The descriptor format version that signers write and checks require at least.
inline constexpr uint8_t kDescriptorVersion = 30;

struct RelayCapabilities {
  static constexpr std::string_view kJsonName = "RelayCapabilities";
  bool message = false;
  bool onion_forward = false;
  bool file = false;
  bool replication = false;
  bool clearnet = false;
  bool onion = false;

  // Bit 0 message, 1 onion_forward, 2 file, 3 replication, 4 clearnet, 5 onion.
  uint8_t flags() const;

  template <class V>
  void fields(V& v) {
    v("message", message, wire_json::defaulted);
    v("onion_forward", onion_forward, wire_json::defaulted);
    v("file", file, wire_json::defaulted);
    v("replication", replication, wire_json::defaulted);
    v("clearnet", clearnet, wire_json::defaulted);
    v("onion", onion, wire_json::defaulted);
  }
  bool operator==(const RelayCapabilities&) const = default;
};

struct RelayDescriptor {
  static constexpr std::string_view kJsonName = "RelayDescriptor";
  base::Bytes relay_pubkey;  // the relay's Ed25519 identity key, 32 bytes when valid
  relays::RelayEndpoint endpoint;
  uint8_t region = 0;
  uint8_t tier = 0;
  RelayCapabilities capabilities;
  uint32_t protocol_version = 0;
  uint32_t min_client_version = 0;
  uint64_t max_db_bytes = 0;
  std::optional<Hash32> stake_commitment;
  std::optional<Hash32> payout_commitment;
  uint32_t weight = 0;

  // relay_pubkey and the endpoint's fields up to tls_spki (its placement is not covered), then
  // region, tier, the capability flags, the versions, max_db_bytes, each commitment behind the
  // length 32 (zeros when absent) and weight; texts and bytes behind u32 lengths, big-endian.
  base::Bytes canonical_bytes() const;

  template <class V>
  void fields(V& v) {
    v("relay_pubkey", relay_pubkey);
    v("endpoint", endpoint);
    v("region", region, wire_json::defaulted);
    v("tier", tier, wire_json::defaulted);
    v("capabilities", capabilities, wire_json::defaulted);
    v("protocol_version", protocol_version, wire_json::defaulted);
    v("min_client_version", min_client_version, wire_json::defaulted);
    v("max_db_bytes", max_db_bytes, wire_json::defaulted);
    v("stake_commitment", stake_commitment);
    v("payout_commitment", payout_commitment);
    v("weight", weight, wire_json::defaulted);
  }
  bool operator==(const RelayDescriptor&) const = default;
};

struct DescriptorError {
  enum class Kind : uint8_t {
    WrongSigningKey,
    ForeignIdentity,
    BadSelfSignature,
    VersionTooLow,  // first: the version found, second: the minimum
    NoExpiry,
    ExpiredAtHeight,  // first: the current height, second: valid_until_height
    AnchorOtherRelay,
    AnchorHashMismatch,
    TransportKeyMismatch,
    SeqBelowChain,  // first: seq, second: the sequence on chain
    SeqTooLarge,    // first: seq
  };
  Kind kind;
  uint64_t first = 0;
  uint64_t second = 0;
  bool operator==(const DescriptorError&) const = default;
};

std::string display(const DescriptorError& error);
// The kind as the relay's logs name it: "NotAuthorized", "KeyMismatch", "BadSignature",
// "VersionTooLow", "NoExpiry", "Expired", "WrongRelay", "AnchorMismatch", "SpkiMismatch",
// "SeqRegressed", "SeqTooLarge".
std::string_view variant_name(const DescriptorError& error);

// What a signature binds besides the descriptor's content; a relay raises seq for every issue.
struct DescriptorIssuance {
  uint64_t seq = 0;
  uint32_t valid_until_height = 0;      // 0: not declared
  std::optional<Hash32> tls_spki_next;  // SHA-256 of the next certificate's SPKI
  bool operator==(const DescriptorIssuance&) const = default;
};

// How a relay's on-chain announcement gives its address.
enum class AddrKind : uint8_t { None = 0, Ipv4 = 1, Ipv6 = 2, Onion = 3 };

// What a relay's TREP record on chain commits to. The address, port and height are what the
// record announces; check_against_anchor does not look at them.
struct DescriptorAnchor {
  Hash32 relay_pubkey{};
  uint32_t seq = 0;
  Hash32 anchor_hash{};
  std::optional<Hash32> tls_spki_next;
  AddrKind addr_kind = AddrKind::None;
  base::Bytes addr;  // 4, 16 or 32 bytes (IPv4, IPv6 in network order, onion v3 key)
  uint16_t port = 0;
  uint32_t valid_until_height = 0;
  bool operator==(const DescriptorAnchor&) const = default;
};

struct SignedRelayDescriptor {
  static constexpr std::string_view kJsonName = "SignedRelayDescriptor";
  RelayDescriptor descriptor;
  uint8_t version = 0;
  uint64_t seq = 0;                     // announcement sequence number
  uint32_t valid_until_height = 0;      // last valid chain height; 0: not declared
  std::optional<Hash32> tls_spki_next;  // SHA-256 of the next certificate's SPKI
  base::Bytes sig;

  // Signed by `relay_key` as version 30. WrongSigningKey unless the descriptor's relay_pubkey
  // is that key; ForeignIdentity when the endpoint names another key.
  static base::Result<SignedRelayDescriptor, DescriptorError> sign_with(
      RelayDescriptor descriptor, uint64_t seq, uint32_t valid_until_height,
      std::optional<Hash32> tls_spki_next, const core_crypto::signatures::KeyPair& relay_key);
  static base::Result<SignedRelayDescriptor, DescriptorError> sign_with(
      RelayDescriptor descriptor, const DescriptorIssuance& issuance,
      const core_crypto::signatures::KeyPair& relay_key);

  DescriptorIssuance issuance() const { return {seq, valid_until_height, tls_spki_next}; }

  // The descriptor's canonical bytes, version, seq, valid_until_height, then 1 and
  // tls_spki_next, or 0.
  base::Bytes signing_preimage() const;
  // SHA-256 of the anchor label, 1, 30, the preimage and sig each behind its length.
  Hash32 anchor_hash() const;

  // ForeignIdentity when the endpoint names another key; BadSelfSignature unless the relay key
  // is valid and sig verifies over the preimage.
  base::Result<void, DescriptorError> check() const;
  bool verify() const { return check().has_value(); }
  // The version, the self-signature, the expiry at `height` (valid through
  // valid_until_height), then the anchor's relay, sequence, hash and next TLS key, in that
  // order.
  base::Result<void, DescriptorError> check_against_anchor(const DescriptorAnchor& anchor,
                                                           uint32_t height) const;

  template <class V>
  void fields(V& v) {
    v("descriptor", descriptor);
    v("version", version, wire_json::defaulted);
    v("seq", seq, wire_json::defaulted);
    v("valid_until_height", valid_until_height, wire_json::defaulted);
    v("tls_spki_next", tls_spki_next);
    v("sig", sig);
  }
  bool operator==(const SignedRelayDescriptor&) const = default;
};

}  // namespace messenger_registration::descriptor

// The signed descriptor's reader and writer are instantiated once, in descriptor.cpp: the relay
// server, the first-contact harvest and their tests all read and write descriptors, and the
// reader of the nested records is most of a small unit's code.
extern template base::Result<void, wire_json::JsonError>
wire_json::read<messenger_registration::descriptor::SignedRelayDescriptor>(
    wire_json::Reader& r, messenger_registration::descriptor::SignedRelayDescriptor& value);
extern template void wire_json::write<messenger_registration::descriptor::SignedRelayDescriptor>(
    wire_json::Writer& w, const messenger_registration::descriptor::SignedRelayDescriptor& value);
