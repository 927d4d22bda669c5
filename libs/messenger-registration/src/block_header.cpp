/*
 * Converts block headers between little-endian wire bytes, hex text and the struct, and hashes the
 * wire prefix. Hex input is decoded and then handed to the byte parser, so length and zero-bits
 * refusals are the same for both forms. Reader and writer share one set of offsets, so a layout
 * change made there reaches both.
 */
#include "messenger_registration/block_header.h"

#include <cstring>

#include "base/little_endian.h"

#include "messenger_registration/sha256d.h"

namespace messenger_registration::headerchain {
namespace {

// Offsets of the wire form.
constexpr size_t kVersion = 0, kPrevHash = 4, kMerkleRoot = 36, kTime = 68, kBits = 72,
                 kAux32 = 76, kHeight = 80, kNonce = 84, kMixHash = 92;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

base::Result<BlockHeader, HeaderWireError> BlockHeader::from_wire(base::ByteView wire) {
  // The reads below check no bounds and the last field ends at byte 92 + 32 = 124, so the exact
  // length has to be settled first.
  if (wire.size() != kHeaderBytes) {
    return base::fail(HeaderWireError{.kind = HeaderWireError::Kind::WrongLength,
                                      .expected = kHeaderBytes,
                                      .got = wire.size()});
  }
  const uint8_t* p = wire.data();
  BlockHeader h;
  h.version = base::read_le<uint32_t>(p + kVersion);
  std::memcpy(h.prev_hash.data(), p + kPrevHash, 32);
  std::memcpy(h.merkle_root.data(), p + kMerkleRoot, 32);
  h.time = base::read_le<uint32_t>(p + kTime);
  h.bits = base::read_le<uint32_t>(p + kBits);
  h.aux32 = base::read_le<uint32_t>(p + kAux32);
  h.height = base::read_le<uint32_t>(p + kHeight);
  h.nonce = base::read_le<uint64_t>(p + kNonce);
  std::memcpy(h.mix_hash.data(), p + kMixHash, 32);
  if (h.bits == 0) return base::fail(HeaderWireError{.kind = HeaderWireError::Kind::ZeroBits});
  return h;
}

base::Result<BlockHeader, HeaderWireError> BlockHeader::from_wire_hex(std::string_view hex) {
  // An even length keeps hex[i + 1] in range in the loop. Empty text passes here and is refused by
  // from_wire as WrongLength.
  if (hex.size() % 2 != 0) {
    return base::fail(HeaderWireError{.kind = HeaderWireError::Kind::OddHexLength});
  }
  base::Bytes bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_digit(hex[i]);
    if (high < 0)
      return base::fail(HeaderWireError{.kind = HeaderWireError::Kind::BadHexCharacter, .index = i});
    const int low = hex_digit(hex[i + 1]);
    if (low < 0) {
      // The index counts characters of the text, not bytes: "0g" reports 1.
      return base::fail(
          HeaderWireError{.kind = HeaderWireError::Kind::BadHexCharacter, .index = i + 1});
    }
    // Both digits are known to be non-negative by now; 'a' and '3' give 10 << 4 | 3 = 0xa3.
    bytes.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return from_wire(bytes);
}

std::array<uint8_t, kHeaderBytes> BlockHeader::to_wire() const {
  std::array<uint8_t, kHeaderBytes> wire{};
  uint8_t* p = wire.data();
  base::write_le(p + kVersion, version);
  std::memcpy(p + kPrevHash, prev_hash.data(), 32);
  std::memcpy(p + kMerkleRoot, merkle_root.data(), 32);
  base::write_le(p + kTime, time);
  base::write_le(p + kBits, bits);
  base::write_le(p + kAux32, aux32);
  base::write_le(p + kHeight, height);
  base::write_le(p + kNonce, nonce);
  std::memcpy(p + kMixHash, mix_hash.data(), 32);
  return wire;
}

Hash32 BlockHeader::kawpow_header_hash() const {
  // Hashing the serialized form keeps host byte order and struct padding out of the result.
  const auto wire = to_wire();
  return proof::sha256d(base::ByteView(wire).first(kHashedPrefixBytes));
}

base::Result<std::vector<BlockHeader>, IndexedHeaderError> parse_headers_hex(
    std::span<const std::string> texts) {
  std::vector<BlockHeader> headers;
  headers.reserve(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    auto header = BlockHeader::from_wire_hex(texts[i]);
    // The first bad text ends the parse with its position, and the headers read so far are
    // dropped. Whether neighbours link to each other is not checked here.
    if (!header) return base::fail(IndexedHeaderError{i, header.error()});
    headers.push_back(*header);
  }
  return headers;
}

}  // namespace messenger_registration::headerchain
