/*
 * Encodes and decodes the small on-chain registration records and ties signed off-chain documents
 * to them. A record is written by one visitor and read back by kind and exact length, and it
 * travels in a zero-padded memo or an OP_RETURN script. A document is signed over its canonical
 * bytes, while its hash, taken over its JSON, goes into the record. Binding therefore needs a
 * valid signature, a recomputed identity commitment and an equal hash. Field order and sizes must
 * stay the same in encoder, decoder and size constants.
 */
#include "messenger_registration/record.h"

#include <algorithm>

#include "base/canonical.h"
#include "blake3/blake3.h"
#include "messenger_registration/commitment.h"
#include "messenger_registration/signed_bytes.h"

namespace messenger_registration::record {

namespace {

namespace signatures = core_crypto::signatures;

constexpr uint8_t kKindOpen = 1;
constexpr uint8_t kKindPrivate = 2;
constexpr uint8_t kKindTombstone = 3;
constexpr uint16_t kFormatVersion = 1;
constexpr size_t kHeaderSize = 7;  // magic, kind, format version
// The 7-byte header plus two 32-byte hashes. The others add up likewise: private is 7 + 32 + 1
// flag byte, or 32 more with a card hash; a tombstone is 7 + 32, and a signed one adds a 32-byte
// key and a 64-byte signature.
constexpr size_t kOpenSize = 71;
constexpr size_t kPrivateSize = 40;
constexpr size_t kPrivateWithCardSize = 72;
constexpr size_t kTombstoneSize = 39;
constexpr size_t kSignedTombstoneSize = 135;

constexpr uint8_t kOpReturn = 0x6A;
constexpr uint8_t kOpPushData1 = 0x4C;
// Up to 75 bytes the length byte is itself the push opcode. Open and private records fit; a signed
// tombstone needs OP_PUSHDATA1.
constexpr uint8_t kMaxDirectPush = 0x4B;

// Does no bounds check, so the caller must have checked that at + N lies within bytes; decode does
// so by comparing exact sizes first.
template <size_t N>
std::array<uint8_t, N> take(base::ByteView bytes, size_t at) {
  std::array<uint8_t, N> out;
  std::copy_n(bytes.begin() + at, N, out.begin());
  return out;
}

// The order written here fixes the offsets decode uses: the first hash at 7, then the second hash,
// flag or key at 39.
struct Encode {
  base::CanonicalWriter& w;
  void operator()(const OnchainRecord::Open& r) const {
    w.u8(kKindOpen).u16(kFormatVersion).raw(r.commitment).raw(r.bundle_hash);
  }
  void operator()(const OnchainRecord::Private& r) const {
    w.u8(kKindPrivate).u16(kFormatVersion).raw(r.commitment).u8(r.card_hash ? 1 : 0);
    if (r.card_hash) w.raw(*r.card_hash);
  }
  void operator()(const OnchainRecord::Tombstone& r) const {
    w.u8(kKindTombstone).u16(kFormatVersion).raw(r.target);
  }
  void operator()(const OnchainRecord::SignedTombstone& r) const {
    w.u8(kKindTombstone).u16(kFormatVersion).raw(r.target).raw(r.identity_pubkey).raw(r.sig);
  }
};

// Steps 2 to 6 of binding a signed document to a record; the caller has matched the variant.
bool binds(const base::Bytes& identity_pubkey, const base::Bytes& salt, uint16_t version,
           uint8_t layer_id, signatures::SignaturePurpose purpose, base::ByteView canonical,
           const base::Bytes& sig, const Hash32& commitment, const Hash32& hash,
           const Hash32& committed_hash) {
  // The signature proves who wrote the document, the commitment ties that key and salt to the
  // record, and the hash ties the exact content. Dropping one of them would let a different
  // document pass for the same record.
  return verify_bytes(identity_pubkey, purpose, canonical, sig) &&
         identity_commitment(identity_pubkey, salt, version, layer_id) == commitment &&
         hash == committed_hash;
}

template <class T>
Hash32 json_hash(const T& document) {
  // Hashes the JSON text, not the canonical bytes, so a change in how the document is written as
  // JSON breaks the match with records already on the chain.
  return blake3::hash(base::as_bytes(wire_json::to_json(document)));
}

}  // namespace

base::Bytes OnchainRecord::encode() const {
  base::CanonicalWriter w;
  w.raw(kRecordMagic);
  std::visit(Encode{w}, value);
  return w.take();
}

std::optional<OnchainRecord> OnchainRecord::decode(base::ByteView bytes) {
  // The length is tested first, which makes the reads of bytes 4 to 6 valid here and in the
  // switch.
  if (bytes.size() < kHeaderSize || base::as_text(bytes.first(4)) != kRecordMagic ||
      (uint16_t(bytes[5]) << 8 | bytes[6]) != kFormatVersion) {
    return std::nullopt;
  }
  switch (bytes[4]) {
    case kKindOpen:
      if (bytes.size() != kOpenSize) return std::nullopt;
      return OnchainRecord{Open{take<32>(bytes, 7), take<32>(bytes, 39)}};
    case kKindPrivate:
      // The flag at offset 39 and the length must agree: 40 bytes with 0 or 72 bytes with 1. Other
      // combinations are refused, so one private record has one encoding.
      if (bytes.size() == kPrivateSize && bytes[39] == 0) {
        return OnchainRecord{Private{take<32>(bytes, 7), std::nullopt}};
      }
      if (bytes.size() == kPrivateWithCardSize && bytes[39] == 1) {
        return OnchainRecord{Private{take<32>(bytes, 7), take<32>(bytes, 40)}};
      }
      return std::nullopt;
    case kKindTombstone:
      // Both tombstone forms share a kind byte, so the length alone tells them apart.
      if (bytes.size() == kTombstoneSize) return OnchainRecord{Tombstone{take<32>(bytes, 7)}};
      if (bytes.size() == kSignedTombstoneSize) {
        return OnchainRecord{
            SignedTombstone{take<32>(bytes, 7), take<32>(bytes, 39), take<64>(bytes, 71)}};
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::array<uint8_t, kMemoSize> memo_encode(const OnchainRecord& record) {
  std::array<uint8_t, kMemoSize> memo{};
  auto bytes = record.encode();
  std::copy(bytes.begin(), bytes.end(), memo.begin());
  return memo;
}

// The zero padding hides where a record ends, so the length is worked out from the kind, and for a
// private record from the flag at offset 39. A flag of 2 selects the 40-byte view, which decode
// then refuses.
std::optional<OnchainRecord> decode_from_memo(std::span<const uint8_t, kMemoSize> memo) {
  base::ByteView view(memo);
  if (base::as_text(view.first(4)) != kRecordMagic) return std::nullopt;
  switch (memo[4]) {
    case kKindOpen:
      return OnchainRecord::decode(view.first(kOpenSize));
    case kKindPrivate:
      return OnchainRecord::decode(view.first(memo[39] == 1 ? kPrivateWithCardSize : kPrivateSize));
    case kKindTombstone:
      return OnchainRecord::decode(view.first(kTombstoneSize));
    default:
      return std::nullopt;
  }
}

base::Bytes op_return_script(base::ByteView data) {
  // Every record fits one length byte; a longer push would need OP_PUSHDATA2, and writing its
  // length into one byte would put a different record on the chain than the one paid for.
  if (data.size() > 0xff) base::fatal("op_return_script: a record longer than 255 bytes");
  base::Bytes script{kOpReturn};
  // A 71-byte record gives 6A 47 and the data, 73 bytes in all; a 135-byte one gives 6A 4C 87 and
  // the data, 138 bytes.
  if (data.size() > kMaxDirectPush) script.push_back(kOpPushData1);
  script.push_back(static_cast<uint8_t>(data.size()));
  base::append(script, data);
  return script;
}

std::optional<OnchainRecord> decode_from_script(base::ByteView script) {
  if (script.size() < 2 || script[0] != kOpReturn) return std::nullopt;
  size_t start = 0;
  size_t length = 0;
  if (script[1] == kOpPushData1) {
    if (script.size() < 3) return std::nullopt;
    length = script[2];
    start = 3;
  } else if (script[1] <= kMaxDirectPush) {
    length = script[1];
    start = 2;
  } else {
    return std::nullopt;
  }
  if (script.size() < start + length) return std::nullopt;
  return OnchainRecord::decode(script.subspan(start, length));
}

// Leaves out identity_sig, which is computed over these bytes. The optional wallet binding is
// appended only when present. Reordering fields would invalidate signatures already made.
base::Bytes OpenBundle::canonical_bytes() const {
  base::CanonicalWriter w;
  w.u16(version).u8(layer_id).bytes(identity_pubkey).bytes(salt).bytes(prekey_bundle);
  w.bytes(relay_descriptor);
  if (wallet_binding) w.bytes(*wallet_binding);
  return w.take();
}

// Call it once the other fields are set; changing a signed field afterwards makes verify_and_bind
// fail.
void OpenBundle::sign(const signatures::KeyPair& identity) {
  identity_sig = sign_bytes(identity, signatures::kOpenRegistration, canonical_bytes());
}

Hash32 OpenBundle::bundle_hash() const { return json_hash(*this); }

bool OpenBundle::verify_and_bind(const OnchainRecord& record) const {
  const auto* open = std::get_if<OnchainRecord::Open>(&record.value);
  return open &&
         binds(identity_pubkey, salt, version, layer_id, signatures::kOpenRegistration,
               canonical_bytes(), identity_sig, open->commitment, bundle_hash(), open->bundle_hash);
}

base::Bytes RequestCard::canonical_bytes() const {
  base::CanonicalWriter w;
  w.u16(version).u8(layer_id).bytes(identity_pubkey).bytes(salt).bytes(request_mailbox);
  w.bytes(request_prekey);
  return w.take();
}

void RequestCard::sign(const signatures::KeyPair& identity) {
  identity_sig = sign_bytes(identity, signatures::kRequestCard, canonical_bytes());
}

Hash32 RequestCard::card_hash() const { return json_hash(*this); }

bool RequestCard::verify_and_bind(const OnchainRecord& record) const {
  const auto* card = std::get_if<OnchainRecord::Private>(&record.value);
  // A private record without a card hash commits to no card, so no card binds to it; the test also
  // guards the dereference below.
  return card && card->card_hash &&
         binds(identity_pubkey, salt, version, layer_id, signatures::kRequestCard,
               canonical_bytes(), identity_sig, card->commitment, card_hash(), *card->card_hash);
}

base::Bytes TombstoneAuth::canonical_bytes() const {
  base::CanonicalWriter w;
  w.u16(version).raw(target).bytes(identity_pubkey);
  return w.take();
}

void TombstoneAuth::sign(const signatures::KeyPair& identity) {
  sig = sign_bytes(identity, signatures::kTombstoneAuthorisation, canonical_bytes());
}

bool TombstoneAuth::verify() const {
  return verify_bytes(identity_pubkey, signatures::kTombstoneAuthorisation, canonical_bytes(), sig);
}

// verify uses the key carried inside auth, so it shows just that this key signed. The comparison
// with the caller's identity key is what stops a valid signature by some other key from
// deactivating the target.
bool tombstone_authorizes_deactivation(const TombstoneAuth& auth, base::ByteView identity_pubkey,
                                       const Hash32& target) {
  return auth.verify() && auth.target == target &&
         std::ranges::equal(auth.identity_pubkey, identity_pubkey);
}

base::Bytes signed_tombstone_script(const signatures::KeyPair& old_identity, const Hash32& target) {
  const auto& key = old_identity.public_key_bytes();
  // The signature covers this document version, but the record does not carry it, so whoever
  // checks the tombstone must rebuild the authorisation with version 1.
  TombstoneAuth auth{base::Bytes(key.begin(), key.end()), {}, target, 1};
  auth.sign(old_identity);
  OnchainRecord::SignedTombstone tombstone{target, key, {}};
  std::copy(auth.sig.begin(), auth.sig.end(), tombstone.sig.begin());
  return op_return_script(OnchainRecord{tombstone}.encode());
}

}  // namespace messenger_registration::record
