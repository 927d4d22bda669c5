// The two chain records of a TavID handle: the commit ("TNCM"), which publishes only a
// commitment to the name, its owner and a secret nonce, and the reveal ("TAVID"), which
// publishes them in clear; with the reader of a reveal script. Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_onchain_pay/pay_error.h"
#include "messenger_onchain_pay/pay_network.h"

namespace messenger_onchain_pay::tavid_name {

using KeyHash = std::array<uint8_t, 20>;
using Nonce = std::array<uint8_t, 32>;
using Commitment = std::array<uint8_t, 32>;

inline constexpr size_t kCommitRecordBytes = 37;
inline constexpr size_t kMinRevealPayload = 29;
inline constexpr size_t kMaxRevealPayload = 92;

// Double SHA-256 of CompactSize(len) ‖ name ‖ 0x14 ‖ owner key hash ‖ nonce.
Commitment compute_name_commitment(std::string_view name, const KeyHash& owner_key_hash,
                                   const Nonce& nonce);

// The key hash of receive address #owner_index.
base::Result<KeyHash, PayError> owner_key_hash(base::ByteView seed, PayNetwork network,
                                               uint32_t owner_index);

// "TNCM", version 1, the commitment.
std::array<uint8_t, kCommitRecordBytes> build_commit_op_return_body(const Commitment& commitment);
// "TAVID", version 2, action 1, the name with its length byte, the owner key hash, the nonce.
base::Bytes build_reveal_op_return_body(std::string_view name, const KeyHash& owner_key_hash,
                                        const Nonce& nonce);

struct RevealRecord {
  std::string name;  // invalid UTF-8 replaced by U+FFFD
  KeyHash owner_key_hash{};
  Nonce nonce{};  // all zero for a version-1 record
  bool operator==(const RevealRecord&) const = default;
};

enum class RevealParseError : uint8_t {
  NotIdentity,
  MalformedSize,
  WrongVersion,
  WrongAction,
  NameLength,
  TrailingGarbage,
};

// The kind's name ("NotIdentity", …), which callers show.
std::string_view name(RevealParseError error);

// The reveal record pushed by an OP_RETURN script, version 1 or 2; bytes after the push are
// ignored and the name rules are not applied.
base::Result<RevealRecord, RevealParseError> parse_reveal_op_return(base::ByteView script);

}  // namespace messenger_onchain_pay::tavid_name
