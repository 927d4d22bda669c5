/*
 * Encodes the two on-chain records of a name registration and decodes the second one. The commit
 * record carries a hash over name, owner key hash and nonce; the reveal record later carries those
 * three values in the open, so that the hash can be recomputed from them. The byte layouts here
 * must stay in step between builder, parser and commitment, since a changed byte gives another
 * hash or an unreadable record.
 */
#include "messenger_onchain_pay/tavid_name/tavid_records.h"

#include <algorithm>

#include "base/utf8.h"
#include "messenger_onchain_pay/payment_keys.h"
#include "segwit_tx/hash.h"
#include "segwit_tx/transaction.h"

namespace messenger_onchain_pay::tavid_name {
namespace {

constexpr std::string_view kCommitTag = "TNCM";
constexpr std::string_view kRevealTag = "TAVID";
constexpr uint8_t kCommitVersion = 0x01;
constexpr uint8_t kRevealVersion = 0x02;
constexpr uint8_t kRevealAction = 0x01;
constexpr uint8_t kKeyHashLength = 0x14;
constexpr uint8_t kRevealOpReturn = 0x6a;
constexpr uint8_t kRevealPushData1 = 0x4c;
// Tag, version, action and name length; the owner key hash; the nonce.
constexpr size_t kRevealHeader = 8;
// A version 1 record ends with the 20-byte key hash, and version 2 adds a 32-byte nonce after it.
// For the name "alice" the payloads are 8 + 5 + 20 = 33 and 8 + 5 + 52 = 65 bytes.
constexpr size_t kV1Tail = 20;
constexpr size_t kV2Tail = 52;

}  // namespace

Commitment compute_name_commitment(std::string_view name, const KeyHash& owner_key_hash,
                                   const Nonce& nonce) {
  base::Bytes preimage;
  // Both variable and fixed parts carry a length in front, so no two name and key pairs share a
  // preimage by shifting the boundary. "alice" gives 1 + 5 + 1 + 20 + 32 = 59 bytes.
  segwit_tx::write_compact_size(preimage, name.size());
  base::append(preimage, base::as_bytes(name));
  preimage.push_back(kKeyHashLength);
  base::append(preimage, owner_key_hash);
  base::append(preimage, nonce);
  return segwit_tx::sha256d(preimage);
}

base::Result<KeyHash, PayError> owner_key_hash(base::ByteView seed, PayNetwork network,
                                               uint32_t owner_index) {
  const auto owner = TRY(derive_address(seed, network, 0, owner_index));
  KeyHash hash{};
  // A P2WPKH script is 0x00 0x14 followed by the 20-byte key hash, so the hash starts after two
  // bytes.
  std::copy(owner.script.begin() + 2, owner.script.end(), hash.begin());
  return hash;
}

std::array<uint8_t, kCommitRecordBytes> build_commit_op_return_body(const Commitment& commitment) {
  std::array<uint8_t, kCommitRecordBytes> record{};
  // The copies are unchecked: kCommitRecordBytes must hold the 4-byte tag, the version and the
  // 32-byte hash, 37 bytes in all.
  auto at = std::copy(kCommitTag.begin(), kCommitTag.end(), record.begin());
  *at++ = kCommitVersion;
  std::copy(commitment.begin(), commitment.end(), at);
  return record;
}

base::Bytes build_reveal_op_return_body(std::string_view name, const KeyHash& owner_key_hash,
                                        const Nonce& nonce) {
  base::Bytes record(base::as_bytes(kRevealTag).begin(), base::as_bytes(kRevealTag).end());
  record.push_back(kRevealVersion);
  record.push_back(kRevealAction);
  // The length is a single byte and is not checked here, so the caller validates the name first.
  record.push_back(static_cast<uint8_t>(name.size()));
  base::append(record, base::as_bytes(name));
  base::append(record, owner_key_hash);
  base::append(record, nonce);
  return record;
}

std::string_view name(RevealParseError error) {
  switch (error) {
    case RevealParseError::NotIdentity: return "NotIdentity";
    case RevealParseError::MalformedSize: return "MalformedSize";
    case RevealParseError::WrongVersion: return "WrongVersion";
    case RevealParseError::WrongAction: return "WrongAction";
    case RevealParseError::NameLength: return "NameLength";
    case RevealParseError::TrailingGarbage: return "TrailingGarbage";
  }
  return "NotIdentity";
}

// NotIdentity means the script is no reveal record at all; the other errors mean that the tag
// matched but the content is malformed.
base::Result<RevealRecord, RevealParseError> parse_reveal_op_return(base::ByteView script) {
  using enum RevealParseError;
  if (script.size() < 2 || script[0] != kRevealOpReturn) return base::fail(NotIdentity);
  size_t start = 2;
  size_t length = script[1];
  // A direct push holds at most 75 bytes, which a version 2 record reaches with a 15-byte name (8
  // + 15 + 52). Longer names need PUSHDATA1, with the length in the next byte and the data from
  // offset 3.
  if (length == kRevealPushData1) {
    if (script.size() < 3) return base::fail(NotIdentity);
    length = script[2];
    start = 3;
  } else if (length > kRevealPushData1) {
    return base::fail(NotIdentity);
  }
  if (script.size() - start < length || length < kRevealTag.size()) return base::fail(NotIdentity);
  const auto data = script.subspan(start, length);
  if (!std::equal(kRevealTag.begin(), kRevealTag.end(), data.begin()))
    return base::fail(NotIdentity);
  // The tag match proves just five bytes, so the size is checked before bytes 5 to 7 are read.
  if (length < kMinRevealPayload || length > kMaxRevealPayload) return base::fail(MalformedSize);
  const uint8_t version = data[5];
  if (version != 1 && version != 2) return base::fail(WrongVersion);
  if (data[6] != kRevealAction) return base::fail(WrongAction);
  const size_t n = data[7];
  if (n < 1 || n > 32) return base::fail(NameLength);
  if (length != kRevealHeader + n + (version == 1 ? kV1Tail : kV2Tail))
    return base::fail(TrailingGarbage);

  RevealRecord record;
  // Bytes that are not UTF-8 are replaced, so for such a record the name can differ from the bytes
  // on chain.
  record.name = base::lossy_utf8(base::as_text(data.subspan(kRevealHeader, n)));
  std::copy_n(data.begin() + kRevealHeader + n, record.owner_key_hash.size(),
              record.owner_key_hash.begin());
  if (version == 2)
    std::copy_n(data.begin() + kRevealHeader + n + kV1Tail, record.nonce.size(),
                record.nonce.begin());
  return record;
}

}  // namespace messenger_onchain_pay::tavid_name
