// Helpers of the LAN tests: a root key the test makes, a store whose reads fail, small files.
#pragma once

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "base/encoding.h"
#include "core_crypto/signatures.h"
#include "messenger_app/testing/failing_reads.h"
#include "messenger_store/encrypted_db.h"

namespace app_lib::lan::testing {

// The Ed25519 public key of the seed of 32 `fill` bytes, as lower-case hex.
inline std::string test_root_hex(uint8_t fill = 0x42) {
  std::array<uint8_t, 32> seed;
  seed.fill(fill);
  return base::to_hex(core_crypto::signatures::KeyPair::from_bytes(seed).public_key_bytes());
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

using messenger_app::testing::FailingReads;

}  // namespace app_lib::lan::testing
