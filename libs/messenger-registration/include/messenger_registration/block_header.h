// The chain's 124-byte block header: its wire and hex forms and the hash that its proof of work
// commits to. Every 32-byte hash is held in internal order (the order SHA-256d and KawPoW hand
// it over); users and gateways see it reversed. Plain copyable values; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace messenger_registration::headerchain {

using Hash32 = std::array<uint8_t, 32>;

inline constexpr size_t kHeaderBytes = 124;
inline constexpr size_t kHashedPrefixBytes = 80;

// Why a header does not decode. No display text: each caller turns it into its own refusal.
struct HeaderWireError {
  enum class Kind {
    WrongLength,      // `expected` = 124, `got` = the (decoded) byte count
    OddHexLength,     // the hex text has an odd number of characters
    BadHexCharacter,  // `index` = position of the first character that is not a hex digit
    ZeroBits,         // the `bits` field is 0
  };
  Kind kind;
  size_t expected = 0;
  size_t got = 0;
  size_t index = 0;

  bool operator==(const HeaderWireError&) const = default;
};

struct BlockHeader {
  uint32_t version = 0;
  Hash32 prev_hash{};    // block identity of the parent
  Hash32 merkle_root{};  // of the block's transactions
  uint32_t time = 0;     // Unix seconds
  uint32_t bits = 0;     // compact target; never 0 in a decoded header
  uint32_t aux32 = 0;    // last word of the hashed prefix; no rule reads it
  uint32_t height = 0;   // used for linking, difficulty and the KawPoW epoch
  uint64_t nonce = 0;
  Hash32 mix_hash{};  // KawPoW mix digest

  // Little-endian fields at fixed offsets, no gaps.
  static base::Result<BlockHeader, HeaderWireError> from_wire(base::ByteView wire);
  // 248 hex digits, either case.
  static base::Result<BlockHeader, HeaderWireError> from_wire_hex(std::string_view hex);
  std::array<uint8_t, kHeaderBytes> to_wire() const;
  // SHA-256d of wire bytes 0 to 79; covers neither `height`, `nonce` nor `mix_hash`.
  Hash32 kawpow_header_hash() const;

  bool operator==(const BlockHeader&) const = default;
};

// The first failure and the index of its text in the list.
struct IndexedHeaderError {
  size_t index;
  HeaderWireError error;
};

// All texts decoded in order, or the first failure (and no headers).
base::Result<std::vector<BlockHeader>, IndexedHeaderError> parse_headers_hex(
    std::span<const std::string> texts);

}  // namespace messenger_registration::headerchain
