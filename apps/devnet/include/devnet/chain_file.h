// The developer network's chain kept on disk ("chain.dat" in its directory), so that a devnet
// started again continues the chain its profiles know instead of mining a new genesis: every
// block as it was mined (its 124-byte header and its raw transactions) and every roster
// attestation (its height, epoch, snapshot height and relay ids), appended one record at a time.
// A record is a kind byte ('B' or 'R'), its length (4 bytes, little-endian) and its bytes; a
// record cut short by a crash is dropped at the next start; Chain::from_blocks checks what was
// read. One thread at a time: the network state's lock guards the appends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "devnet/chain.h"

namespace devnet {

// A roster attestation as the file keeps it: enough to build its roster again.
struct AttestationRecord {
  uint32_t height = 0;  // of the block whose coinbase attests it
  uint32_t epoch = 0;
  uint32_t snapshot_height = 0;
  std::vector<Hash32> relay_ids;
  bool operator==(const AttestationRecord&) const = default;
};

struct ChainContents {
  std::vector<Block> blocks;  // from the genesis
  std::vector<AttestationRecord> attestations;
};

class ChainFile {
 public:
  // What `file` holds, the file cut back to its last whole record; nothing when there is no
  // file. A chain that does not link up, or a record that does not read, is refused with a text
  // naming the file.
  static base::Result<std::optional<ChainContents>, std::string> read(
      const std::filesystem::path& file);
  // Opens `file` for appending (made when missing).
  static base::Result<ChainFile, std::string> append_to(const std::filesystem::path& file);
  ChainFile(ChainFile&& other) noexcept;
  ChainFile& operator=(ChainFile&&) = delete;
  ~ChainFile();

  base::Result<void, std::string> append(const Block& block);
  base::Result<void, std::string> append(const AttestationRecord& attestation);

 private:
  ChainFile(std::filesystem::path file, int fd) : file_(std::move(file)), fd_(fd) {}
  base::Result<void, std::string> append_record(char kind, const base::Bytes& bytes);

  std::filesystem::path file_;
  int fd_ = -1;
};

}  // namespace devnet
