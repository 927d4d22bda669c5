/*
 * Stores blocks and roster attestations in one append-only file of records: a kind byte, a
 * little-endian 32-bit length, then that many bytes. The `append` overloads lay out a record's
 * contents and `append_record` frames them; `read` undoes both in file order. A block must be
 * written before an attestation that names its height, or `read` refuses the file. `read` also
 * cuts off an unfinished tail, so it has to run before new records are appended.
 */
#include "devnet/chain_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "base/file_io.h"

namespace devnet {
namespace {

// The file holds nothing near this; a larger record is damage, not a block.
constexpr uint64_t kMaxFileBytes = uint64_t{1} << 32;

void put_u32(base::Bytes& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Reads little-endian words and byte runs from one record; every read fails past its end.
class RecordReader {
 public:
  explicit RecordReader(base::ByteView bytes) : bytes_(bytes) {}
  std::optional<uint32_t> u32() {
    // `at_` never passes the end, so the subtraction cannot wrap. Comparing what is left, rather
    // than `at_` plus a count, also keeps a huge count from overflowing.
    if (bytes_.size() - at_ < 4) return std::nullopt;
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= uint32_t{bytes_[at_ + i]} << (8 * i);
    at_ += 4;
    return value;
  }
  std::optional<base::ByteView> take(size_t count) {
    if (bytes_.size() - at_ < count) return std::nullopt;
    auto run = bytes_.subspan(at_, count);
    at_ += count;
    return run;
  }
  bool done() const { return at_ == bytes_.size(); }

 private:
  base::ByteView bytes_;
  size_t at_ = 0;
};

// Fills only the header and the raw transactions. The txids and the id are not in the record;
// `Chain::from_blocks` works them out again.
std::optional<Block> block_of(base::ByteView record) {
  RecordReader in(record);
  auto wire = in.take(messenger_registration::headerchain::kHeaderBytes);
  if (!wire) return std::nullopt;
  auto header = BlockHeader::from_wire(*wire);
  auto count = in.u32();
  if (!header || !count) return std::nullopt;
  Block block;
  block.header = *header;
  for (uint32_t t = 0; t < *count; ++t) {
    auto size = in.u32();
    auto raw = size ? in.take(*size) : std::nullopt;
    if (!raw) return std::nullopt;
    block.txs.emplace_back(raw->begin(), raw->end());
  }
  // Leftover bytes mean that the count and the record's length disagree, so the block is refused.
  if (!in.done()) return std::nullopt;
  return block;
}

// Four words, the last being the count, then 32 bytes for each relay id: two ids make a record of
// 16 + 64 = 80 bytes.
std::optional<AttestationRecord> attestation_of(base::ByteView record) {
  RecordReader in(record);
  auto height = in.u32();
  auto epoch = in.u32();
  auto snapshot = in.u32();
  auto count = in.u32();
  if (!height || !epoch || !snapshot || !count) return std::nullopt;
  AttestationRecord attestation{*height, *epoch, *snapshot, {}};
  for (uint32_t i = 0; i < *count; ++i) {
    auto id = in.take(32);
    if (!id) return std::nullopt;
    Hash32 bytes{};
    std::copy(id->begin(), id->end(), bytes.begin());
    attestation.relay_ids.push_back(bytes);
  }
  if (!in.done()) return std::nullopt;
  return attestation;
}

}  // namespace

base::Result<std::optional<ChainContents>, std::string> ChainFile::read(
    const std::filesystem::path& file) {
  std::error_code missing;
  // A file that does not exist is a success with an empty optional, which lets the caller tell a
  // new chain from a damaged one.
  if (!std::filesystem::exists(file, missing)) return std::optional<ChainContents>();
  auto bytes = base::read_file(file.string(), kMaxFileBytes);
  if (!bytes) return base::fail("cannot read " + file.string());
  const std::string damaged =
      file.string() + " is damaged (start with --new-chain for a new one): ";

  ChainContents contents;
  RecordReader in(*bytes);
  size_t whole = 0;  // bytes of the whole records read
  for (;;) {
    auto kind = in.take(1);
    auto size = kind ? in.u32() : std::nullopt;
    auto record = size ? in.take(*size) : std::nullopt;
    if (!record) break;  // the end, or a record a crash cut short
    // The 5 is the kind byte and the four length bytes, so a record with 80 bytes of contents adds
    // 85.
    whole += 5 + *size;
    if ((*kind)[0] == 'B') {
      auto block = block_of(*record);
      if (!block) return base::fail(damaged + "block " + std::to_string(contents.blocks.size()));
      contents.blocks.push_back(std::move(*block));
    } else if ((*kind)[0] == 'R') {
      auto attestation = attestation_of(*record);
      // The height must belong to a block already read: after three blocks, 0 to 2 pass and 3 is
      // refused.
      if (!attestation || attestation->height >= contents.blocks.size())
        return base::fail(damaged + "a roster attestation");
      contents.attestations.push_back(std::move(*attestation));
    } else {
      return base::fail(damaged + "a record of an unknown kind");
    }
  }
  // Without this cut, the next record appended would land behind the partial one and be read as
  // part of its contents.
  if (whole != bytes->size()) std::filesystem::resize_file(file, whole, missing);
  if (contents.blocks.empty()) return base::fail(damaged + "no genesis");
  return std::optional<ChainContents>(std::move(contents));
}

base::Result<ChainFile, std::string> ChainFile::append_to(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return base::fail("cannot open " + file.string());
  return ChainFile(file, fd);
}

// The source is left with -1, so that only one of the two objects closes the descriptor.
ChainFile::ChainFile(ChainFile&& other) noexcept
    : file_(std::move(other.file_)), fd_(std::exchange(other.fd_, -1)) {}

ChainFile::~ChainFile() {
  if (fd_ >= 0) ::close(fd_);
}

base::Result<void, std::string> ChainFile::append(const Block& block) {
  const auto wire = block.header.to_wire();
  base::Bytes bytes(wire.begin(), wire.end());
  put_u32(bytes, static_cast<uint32_t>(block.txs.size()));
  for (const auto& raw : block.txs) {
    put_u32(bytes, static_cast<uint32_t>(raw.size()));
    bytes.insert(bytes.end(), raw.begin(), raw.end());
  }
  return append_record('B', bytes);
}

base::Result<void, std::string> ChainFile::append(const AttestationRecord& attestation) {
  base::Bytes bytes;
  // The order must match the reads in `attestation_of`, as the words carry no names.
  for (uint32_t value : {attestation.height, attestation.epoch, attestation.snapshot_height,
                         static_cast<uint32_t>(attestation.relay_ids.size())})
    put_u32(bytes, value);
  for (const auto& id : attestation.relay_ids) bytes.insert(bytes.end(), id.begin(), id.end());
  return append_record('R', bytes);
}

base::Result<void, std::string> ChainFile::append_record(char kind, const base::Bytes& bytes) {
  base::Bytes record{static_cast<uint8_t>(kind)};
  put_u32(record, static_cast<uint32_t>(bytes.size()));
  // Frame and contents go out in one `write_all` call; if it stops midway, the partial record is
  // at the file's end, where `read` drops it.
  record.insert(record.end(), bytes.begin(), bytes.end());
  if (!base::write_all(fd_, record)) return base::fail("cannot write " + file_.string());
  return base::ok();
}

}  // namespace devnet
