/*
 * Loads the devnet's root and release keys from a directory, making each secret on first use.
 * `load_or_make_keys` goes through `key_from`, which gets the hex text from
 * `load_or_make_secret_hex` and builds a key pair from its 32 bytes. A new secret is read back
 * from its file, so first and later runs take the same path.
 */
#include "devnet/devnet_keys.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <fstream>

#include "base/encoding.h"
#include "core_crypto/random.h"

namespace devnet {
namespace {

base::Result<void, std::string> write_private(const std::filesystem::path& file,
                                              const std::string& text) {
  // `O_EXCL` makes the call fail if the file has appeared meanwhile, so an existing secret is
  // never overwritten.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return base::fail("cannot create " + file.string());
  const std::string line = text + "\n";
  const bool whole = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (!whole || !synced) return base::fail("cannot write " + file.string());
  return base::ok();
}

base::Result<core_crypto::signatures::KeyPair, std::string> key_from(
    const std::filesystem::path& file) {
  auto hex = TRY(load_or_make_secret_hex(file));
  auto seed = base::from_hex_fixed<32>(hex);
  if (!seed) return base::fail(file.string() + " holds no 32-byte key");
  return core_crypto::signatures::KeyPair::from_bytes(*seed);
}

}  // namespace

base::Result<std::string, std::string> load_or_make_secret_hex(const std::filesystem::path& file) {
  std::error_code ignored;
  if (!std::filesystem::exists(file, ignored)) {
    std::array<uint8_t, 32> bytes{};
    core_crypto::random::generate_random_bytes(bytes);
    TRY(write_private(file, base::to_hex(bytes)));
  }
  std::ifstream in(file);
  std::string hex;
  // `>>` stops at white space, so the newline is not counted; 32 bytes make 64 digits.
  if (!(in >> hex) || hex.size() != 64)
    return base::fail(file.string() + " holds no 64 hex digits");
  return hex;
}

std::string minisign_public_key_line(const core_crypto::signatures::KeyPair& key) {
  const auto public_key = key.public_key_bytes();
  // A minisign key is two algorithm bytes, an eight-byte key id and the 32-byte key, 42 bytes
  // before base64. The id here is the key's own first eight bytes.
  base::Bytes line{'E', 'd'};
  line.insert(line.end(), public_key.begin(), public_key.begin() + 8);
  line.insert(line.end(), public_key.begin(), public_key.end());
  return base::to_base64(line);
}

base::Result<DevnetKeys, std::string> load_or_make_keys(const std::filesystem::path& dir) {
  auto root = TRY(key_from(dir / "root.key"));
  auto release = TRY(key_from(dir / "release.key"));
  return DevnetKeys{std::move(root), std::move(release)};
}

}  // namespace devnet
