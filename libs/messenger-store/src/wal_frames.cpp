/*
 * Loads the whole log, checks its header and walks the frames once, noting where SQLite's recovery
 * would stop and looking for a valid commit beyond that point.
 */
#include "wal_frames.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

namespace messenger_store::wal {

namespace {

constexpr size_t kHeaderBytes = 32;
constexpr size_t kFrameHeaderBytes = 24;
constexpr uint32_t kMagic = 0x377f0682;  // the low bit says the checksums' byte order
constexpr uint32_t kVersion = 3007000;

uint32_t big_endian(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint32_t little_endian(const uint8_t* p) {
  return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[0]);
}

struct Checksum {
  uint32_t s1 = 0, s2 = 0;
  bool operator==(const Checksum&) const = default;
};

// SQLite's log checksum: 32-bit words two at a time, in the byte order the magic names.
Checksum checksum(const uint8_t* data, size_t size, Checksum seed, bool big) {
  for (size_t i = 0; i + 8 <= size; i += 8) {
    const uint32_t x0 = big ? big_endian(data + i) : little_endian(data + i);
    const uint32_t x1 = big ? big_endian(data + i + 4) : little_endian(data + i + 4);
    // The sums wrap at 32 bits by design, and s2 uses the s1 just updated: from zero, the words 1
    // and 2 give s1 = 1 and s2 = 3.
    seed.s1 += x0 + seed.s2;
    seed.s2 += x1 + seed.s1;
  }
  return seed;
}

// Stored checksums are big-endian whatever byte order the magic names.
Checksum stored_at(const uint8_t* p) { return {big_endian(p), big_endian(p + 4)}; }

}  // namespace

bool drops_commits(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  if (text.size() < kHeaderBytes) return false;
  const uint32_t magic = big_endian(bytes);
  const uint32_t page_size = big_endian(bytes + 8);
  const bool sane = (magic & ~1u) == kMagic && big_endian(bytes + 4) == kVersion &&
                    page_size >= 512 && page_size <= 65536 && (page_size & (page_size - 1)) == 0;
  // SQLite writes a readable header before any frame: past one it cannot read, all is lost.
  if (!sane) return text.size() > kHeaderBytes;
  const bool big = (magic & 1) != 0;
  const Checksum header_stored = stored_at(bytes + 24);
  // With a bad header checksum recovery takes no frame at all, so the first valid commit already
  // counts as dropped.
  bool recovery_stopped = checksum(bytes, 24, {}, big) != header_stored;
  Checksum previous = header_stored;
  const size_t frame_bytes = kFrameHeaderBytes + page_size;
  // A last frame cut short is not read. With 4096-byte pages a frame takes 4120 bytes, so frames
  // start at 32, 4152 and so on.
  for (size_t at = kHeaderBytes; at + frame_bytes <= text.size(); at += frame_bytes) {
    const uint8_t* frame = bytes + at;
    // Covers the first 8 bytes of the frame header and then the page, leaving out the salts and
    // the checksum itself.
    Checksum sum = checksum(frame, 8, previous, big);
    sum = checksum(frame + kFrameHeaderBytes, page_size, sum, big);
    const bool reads = big_endian(frame) != 0 && big_endian(frame + 8) == big_endian(bytes + 16) &&
                       big_endian(frame + 12) == big_endian(bytes + 20) &&
                       sum == stored_at(frame + 16);
    // This field is nonzero only in the last frame of a transaction.
    const bool commit = big_endian(frame + 4) != 0;
    if (!reads) {
      recovery_stopped = true;
    } else if (recovery_stopped && commit) {
      return true;
    }
    // The stored value, not the computed one, seeds the next frame. If frame 2 has a damaged page,
    // frame 3 can still be verified, and a commit there is found.
    previous = stored_at(frame + 16);
  }
  return false;
}

}  // namespace messenger_store::wal
