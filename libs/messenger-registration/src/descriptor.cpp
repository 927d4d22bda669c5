/*
 * Serialises, signs and checks relay descriptors. The descriptor's canonical bytes feed
 * signing_preimage, which adds version, sequence number, expiry and tls_spki_next; sign_with signs
 * that preimage, and anchor_hash hashes it together with the signature. check judges a signed
 * descriptor by itself, while check_against_anchor also applies the version, the expiry and the
 * record from the chain. A change in field order or encoding therefore breaks existing signatures
 * and anchor hashes alike.
 */
#include "messenger_registration/descriptor.h"

#include <algorithm>

#include "base/canonical.h"
#include "core_crypto/digest.h"
#include "messenger_registration/signed_bytes.h"

namespace messenger_registration::descriptor {

namespace {

using core_crypto::signatures::kRelayDescriptor;
using Kind = DescriptorError::Kind;

constexpr std::string_view kAnchorLabel = "tavrin-msg:v1:relay-descriptor-anchor";

// An absent text is written like an empty one, so the field keeps its place and both cases give
// the same bytes.
void write_optional(base::CanonicalWriter& w, const std::optional<std::string>& text) {
  w.text(text ? std::string_view(*text) : std::string_view());
}

// An absent commitment is written as a zero-filled hash, so the field has the same width either
// way.
void write_commitment(base::CanonicalWriter& w, const std::optional<Hash32>& commitment) {
  w.bytes(commitment.value_or(Hash32{}));
}

bool same_key(base::ByteView a, base::ByteView b) { return std::ranges::equal(a, b); }

// The two numbers are what display() prints, and their meaning depends on the kind:
// ExpiredAtHeight takes the current height, then the last valid one, while SeqBelowChain takes the
// offered number, then the one on chain.
base::Result<void, DescriptorError> refuse(Kind kind, uint64_t first = 0, uint64_t second = 0) {
  return base::fail(DescriptorError{kind, first, second});
}

}  // namespace

// Packs the capabilities into one byte that is part of the signed bytes, so a bit must keep its
// position. Message, file and onion together give 1 + 4 + 32 = 37.
uint8_t RelayCapabilities::flags() const {
  return uint8_t((message ? 1 : 0) | (onion_forward ? 2 : 0) | (file ? 4 : 0) |
                 (replication ? 8 : 0) | (clearnet ? 16 : 0) | (onion ? 32 : 0));
}

base::Bytes RelayDescriptor::canonical_bytes() const {
  const auto& e = endpoint;
  base::CanonicalWriter w;
  w.bytes(relay_pubkey).text(e.label).text(e.https);
  write_optional(w, e.onion);
  write_optional(w, e.bridge);
  w.u8(e.official ? 1 : 0);
  write_optional(w, e.operator_id);
  write_optional(w, e.provider_id);
  write_optional(w, e.geo);
  // The endpoint's own key is written as well as the descriptor's, even when it is empty, so the
  // signature also covers whether the endpoint names a key.
  w.bytes(e.relay_pubkey).bytes(e.tls_spki);
  w.u8(region).u8(tier).u8(capabilities.flags());
  w.u32(protocol_version).u32(min_client_version).u64(max_db_bytes);
  write_commitment(w, stake_commitment);
  write_commitment(w, payout_commitment);
  w.u32(weight);
  return w.take();
}

std::string display(const DescriptorError& error) {
  auto n = [](uint64_t value) { return std::to_string(value); };
  switch (error.kind) {
    case Kind::WrongSigningKey:
      return "ключ подписи не тот, что объявлен дескриптором";
    case Kind::ForeignIdentity:
      return "эндпоинт объявляет чужую личность";
    case Kind::BadSelfSignature:
      return "самоподпись не сошлась";
    case Kind::VersionTooLow:
      return "версия дескриптора " + n(error.first) + ", нужна не ниже " + n(error.second);
    case Kind::NoExpiry:
      return "срок годности не объявлен (valid_until_height = 0)";
    case Kind::ExpiredAtHeight:
      return "дескриптор истёк: высота " + n(error.first) + " > " + n(error.second);
    case Kind::AnchorOtherRelay:
      return "якорь в цепи о другом реле";
    case Kind::AnchorHashMismatch:
      return "хеш дескриптора не совпал с якорем в цепи";
    case Kind::TransportKeyMismatch:
      return "транспортный ключ не совпал с записанным в цепи";
    case Kind::SeqBelowChain:
      return "номер объявления " + n(error.first) + " ниже записанного в цепи " + n(error.second);
    case Kind::SeqTooLarge:
      return "номер объявления " + n(error.first) + " не влезает в запись TREP";
  }
  return "DescriptorError(?)";
}

// Gives a fixed name without the numbers. Several names differ from their enumerator, such as
// NotAuthorized for WrongSigningKey, so renaming an enumerator does not change them and they can't
// be derived from it.
std::string_view variant_name(const DescriptorError& error) {
  switch (error.kind) {
    case Kind::WrongSigningKey:
      return "NotAuthorized";
    case Kind::ForeignIdentity:
      return "KeyMismatch";
    case Kind::BadSelfSignature:
      return "BadSignature";
    case Kind::VersionTooLow:
      return "VersionTooLow";
    case Kind::NoExpiry:
      return "NoExpiry";
    case Kind::ExpiredAtHeight:
      return "Expired";
    case Kind::AnchorOtherRelay:
      return "WrongRelay";
    case Kind::AnchorHashMismatch:
      return "AnchorMismatch";
    case Kind::TransportKeyMismatch:
      return "SpkiMismatch";
    case Kind::SeqBelowChain:
      return "SeqRegressed";
    case Kind::SeqTooLarge:
      return "SeqTooLarge";
  }
  return "DescriptorError";
}

base::Result<SignedRelayDescriptor, DescriptorError> SignedRelayDescriptor::sign_with(
    RelayDescriptor descriptor, const DescriptorIssuance& issuance,
    const core_crypto::signatures::KeyPair& relay_key) {
  return sign_with(std::move(descriptor), issuance.seq, issuance.valid_until_height,
                   issuance.tls_spki_next, relay_key);
}

base::Result<SignedRelayDescriptor, DescriptorError> SignedRelayDescriptor::sign_with(
    RelayDescriptor descriptor, uint64_t seq, uint32_t valid_until_height,
    std::optional<Hash32> tls_spki_next, const core_crypto::signatures::KeyPair& relay_key) {
  const auto& key = relay_key.public_key_bytes();
  // Signing with another key is refused up front, because check() verifies against the key that
  // the descriptor declares and would reject the result.
  if (!same_key(descriptor.relay_pubkey, key)) {
    return base::fail(DescriptorError{Kind::WrongSigningKey});
  }
  // An empty endpoint key claims no identity and is allowed; one that is filled in must be the
  // same relay. check() applies the same rule on the reading side.
  if (!descriptor.endpoint.relay_pubkey.empty() &&
      !same_key(descriptor.endpoint.relay_pubkey, key)) {
    return base::fail(DescriptorError{Kind::ForeignIdentity});
  }
  // The signature starts out empty and is filled in last, since the preimage needs the other
  // fields in place and does not include the signature itself.
  SignedRelayDescriptor signed_descriptor{std::move(descriptor), kDescriptorVersion, seq,
                                          valid_until_height,    tls_spki_next,      {}};
  signed_descriptor.sig =
      sign_bytes(relay_key, kRelayDescriptor, signed_descriptor.signing_preimage());
  return signed_descriptor;
}

base::Bytes SignedRelayDescriptor::signing_preimage() const {
  base::CanonicalWriter w;
  w.raw(descriptor.canonical_bytes()).u8(version).u64(seq).u32(valid_until_height);
  // The leading byte tells the two cases apart: 0 alone when there is no next key, or 1 followed
  // by the hash.
  if (tls_spki_next) {
    w.u8(1).raw(*tls_spki_next);
  } else {
    w.u8(0);
  }
  return w.take();
}

// Covers the signature as well as the signed fields, so the same content under a different
// signature has a different anchor hash. The label and the purpose byte keep this hash apart from
// other uses of SHA-256.
Hash32 SignedRelayDescriptor::anchor_hash() const {
  base::CanonicalWriter w;
  w.raw(kAnchorLabel).u8(core_crypto::signatures::kVersion).u8(kRelayDescriptor.purpose);
  w.bytes(signing_preimage()).bytes(sig);
  return core_crypto::digest::sha256(w.view());
}

// Success shows that the holder of the declared key signed these fields. Version and expiry are
// not judged here, so a caller without an anchor must test the expiry itself, as check_relay does.
base::Result<void, DescriptorError> SignedRelayDescriptor::check() const {
  const auto& endpoint_key = descriptor.endpoint.relay_pubkey;
  if (!endpoint_key.empty() && !same_key(endpoint_key, descriptor.relay_pubkey)) {
    return refuse(Kind::ForeignIdentity);
  }
  // verify_bytes refuses a key that is not a valid 32-byte point and a signature of another
  // length.
  if (!verify_bytes(descriptor.relay_pubkey, kRelayDescriptor, signing_preimage(), sig)) {
    return refuse(Kind::BadSelfSignature);
  }
  return base::ok();
}

base::Result<void, DescriptorError> SignedRelayDescriptor::check_against_anchor(
    const DescriptorAnchor& anchor, uint32_t height) const {
  if (version < kDescriptorVersion) {
    return refuse(Kind::VersionTooLow, version, kDescriptorVersion);
  }
  // The signature is verified before the fields it covers are compared with the height and the
  // anchor, so the refusals below speak of values the relay did sign.
  TRY(check());
  if (valid_until_height == 0) return refuse(Kind::NoExpiry);
  // The last valid height is included: a descriptor valid until 500 passes at 500 and is refused
  // at 501.
  if (valid_until_height < height) return refuse(Kind::ExpiredAtHeight, height, valid_until_height);
  if (!same_key(descriptor.relay_pubkey, anchor.relay_pubkey)) {
    return refuse(Kind::AnchorOtherRelay);
  }
  // Gives an older announcement its own refusal with both numbers. A higher seq passes this line,
  // but the preimage contains seq, so the hash comparison that follows still has to match.
  if (seq < anchor.seq) return refuse(Kind::SeqBelowChain, seq, anchor.seq);
  if (anchor_hash() != anchor.anchor_hash) return refuse(Kind::AnchorHashMismatch);
  if (tls_spki_next != anchor.tls_spki_next) return refuse(Kind::TransportKeyMismatch);
  return base::ok();
}

}  // namespace messenger_registration::descriptor

// Explicit instantiation places the JSON reader and writer for the signed descriptor in this
// translation unit, where others can link to them.
template base::Result<void, wire_json::JsonError>
wire_json::read<messenger_registration::descriptor::SignedRelayDescriptor>(
    wire_json::Reader& r, messenger_registration::descriptor::SignedRelayDescriptor& value);
template void wire_json::write<messenger_registration::descriptor::SignedRelayDescriptor>(
    wire_json::Writer& w, const messenger_registration::descriptor::SignedRelayDescriptor& value);
